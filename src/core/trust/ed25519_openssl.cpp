// Ed25519 verification on OpenSSL's libcrypto.
#include "core/trust/ed25519_library.h"

#include <openssl/evp.h>

#include <memory>

namespace quillbeat {

bool library_verifies_ed25519(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 64> signature,
                              std::string_view message) {
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> public_key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Key bytes the library refuses leave public_key null, which counts as not verified.
  if (!public_key || !context) return false;
  // No digest is named, since Ed25519 does its own SHA-512 hashing.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) != 1) return false;
  // One call takes the whole message, as Ed25519 requires; 0 (mismatch) and negative results
  // (errors) both give false.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace quillbeat
