// support/signing.h for the Windows tests, on libgcrypt: Debian has no Windows build of libcrypto,
// which the other systems' tests sign with. No Windows test writes a key file, so private_pem is not
// here.
#include "core/text/base64.h"
#include "support/signing.h"

#include <gcrypt.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace quillbeat::testing {
namespace {

// Neither the constructor nor sign_base64 has a way to return an error, so a failure ends the test
// program. Being noreturn, it lets callers go on without a second check.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "SigningKey: %s failed\n", what);
  std::abort();
}

// Takes void* so that one function serves as deleter for both the shared_ptr<void> key and the
// unique_ptr in token_bytes.
void release(void* expression) { gcry_sexp_release(static_cast<gcry_sexp_t>(expression)); }

// Only borrows the expression; key_ goes on owning it.
gcry_sexp_t as_expression(const std::shared_ptr<void>& key) { return static_cast<gcry_sexp_t>(key.get()); }

// The 32 bytes of `token` inside `expression`, which libgcrypt gives at their full length for Ed25519.
std::array<std::uint8_t, 32> token_bytes(gcry_sexp_t expression, const char* token) {
  // gcry_sexp_find_token returns a new expression that the caller must release. gcry_sexp_t is
  // itself a pointer type, hence remove_pointer_t.
  const std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, decltype(&release)> found(
      gcry_sexp_find_token(expression, token, 0), &release);
  if (!found) fail(token);
  std::size_t length = 0;
  // Element 0 is the token's name and element 1 its value. The pointer leads into `found`, so the
  // bytes are copied out before that is released.
  const char* data = gcry_sexp_nth_data(found.get(), 1, &length);
  std::array<std::uint8_t, 32> bytes{};
  if (data == nullptr || length != bytes.size()) fail(token);
  std::memcpy(bytes.data(), data, bytes.size());
  return bytes;
}

}  // namespace

SigningKey::SigningKey() {
  // libgcrypt requires this call before its other functions, since it also initialises the
  // library. The secure memory setting must then come before initialisation is declared finished.
  if (gcry_check_version(GCRYPT_VERSION) == nullptr) fail("gcry_check_version");
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  gcry_sexp_t parameters = nullptr;
  gcry_sexp_t made = nullptr;
  if (gcry_sexp_build(&parameters, nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))") != 0) {
    fail("gcry_sexp_build");
  }
  const gcry_error_t generated = gcry_pk_genkey(&made, parameters);
  gcry_sexp_release(parameters);
  if (generated != 0) fail("gcry_pk_genkey");
  // From here key_ owns the expression, and `made` stays valid for the next line because key_
  // holds it.
  key_ = std::shared_ptr<void>(made, &release);
  public_key_ = encode_base64(token_bytes(made, "q"));
}

const std::string& SigningKey::public_key() const { return public_key_; }

std::string SigningKey::sign_base64(std::string_view message) const {
  gcry_sexp_t data = nullptr;
  gcry_sexp_t signature = nullptr;
  // %b takes an int length and then a pointer, so the message may contain zero bytes. The message
  // goes in unhashed: with the eddsa flag the library does the SHA-512 hashing itself.
  if (gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) != 0) {
    fail("gcry_sexp_build");
  }
  const gcry_error_t signed_now = gcry_pk_sign(&signature, data, as_expression(key_));
  gcry_sexp_release(data);
  if (signed_now != 0) fail("gcry_pk_sign");
  const auto r = token_bytes(signature, "r");
  const auto s = token_bytes(signature, "s");
  gcry_sexp_release(signature);
  // An Ed25519 signature is r in bytes 0 to 31 followed by s in bytes 32 to 63.
  std::array<std::uint8_t, 64> bytes{};
  std::copy(r.begin(), r.end(), bytes.begin());
  std::copy(s.begin(), s.end(), bytes.begin() + 32);
  return encode_base64(bytes);
}

std::string SigningKey::envelope(const Json& payload) const {
  // The signature covers exactly the canonical text that stands in the envelope, so both places
  // must use canonical_json. Base64 has no character that JSON would need escaped.
  return "{\"payload\":" + canonical_json(payload) + ",\"signature\":\"" + sign_base64(canonical_json(payload)) + "\"}";
}

}  // namespace quillbeat::testing
