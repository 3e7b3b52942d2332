/*
 * Makes Ed25519 key pairs with OpenSSL and signs text with them. The constructor does all the
 * changing; the other methods only read the key and build their own OpenSSL objects for each call,
 * which is what lets threads share one key. A failed OpenSSL step ends the process, so callers get
 * no error to handle.
 */
#include "support/signing.h"

#include "core/text/base64.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace quillbeat::testing {
namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "SigningKey: %s failed\n", what);
  std::abort();
}

// The key is stored as void so that the header needs no OpenSSL types; this cast brings the type
// back.
EVP_PKEY* pkey(const std::shared_ptr<void>& key) { return static_cast<EVP_PKEY*>(key.get()); }

}  // namespace

SigningKey::SigningKey() {
  EVP_PKEY* made = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (made == nullptr) fail("EVP_PKEY_Q_keygen");
  key_ = std::shared_ptr<void>(made, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
  std::array<std::uint8_t, 32> raw{};
  // Goes in as the room in the buffer and comes back as the bytes written, hence the second check.
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(made, raw.data(), &length) != 1 || length != raw.size()) {
    fail("EVP_PKEY_get_raw_public_key");
  }
  public_key_ = encode_base64(raw);
}

const std::string& SigningKey::public_key() const { return public_key_; }

std::string SigningKey::private_pem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // No cipher and no passphrase are given, so the PEM is written unencrypted.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), pkey(key_), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    fail("PEM_write_bio_PrivateKey");
  }
  char* data = nullptr;
  // `data` points into the BIO's own memory and has no terminating zero, so the text is copied by
  // length before the BIO is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string SigningKey::sign_base64(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::array<std::uint8_t, 64> signature{};
  std::size_t length = signature.size();
  // The digest stays null because Ed25519 does its own hashing, and OpenSSL signs with it only in
  // one call over the whole message.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, pkey(key_)) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      length != signature.size()) {
    fail("EVP_DigestSign");
  }
  return encode_base64(signature);
}

std::string SigningKey::envelope(const Json& payload) const {
  // The payload is embedded in the same canonical form that is signed; written any other way, its
  // bytes would not match the signature. Base64 needs no escaping inside the quotes.
  return "{\"payload\":" + canonical_json(payload) + ",\"signature\":\"" + sign_base64(canonical_json(payload)) + "\"}";
}

}  // namespace quillbeat::testing
