// Sha256 and sha512 on OpenSSL's libcrypto.
#include "core/trust/sha256.h"

#include <openssl/evp.h>

namespace quillbeat {

struct Sha256::State {
  // The deleter's type is a function pointer, so the function itself has to be passed along with
  // the context.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  bool valid = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->valid = state_->context != nullptr && EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) == 1;
}

// Defaulted here, after State is defined, because unique_ptr needs the complete type to destroy
// it.
Sha256::~Sha256() = default;

void Sha256::add(std::string_view bytes) {
  // After a failure && keeps valid false and skips the library, so a null context never reaches
  // it.
  state_->valid = state_->valid && EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) == 1;
}

std::optional<std::array<std::uint8_t, 32>> Sha256::finish_digest() {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  // valid is tested first to keep a null context out; the length check refuses a digest that does
  // not fill exactly 32 bytes.
  if (!state_->valid || EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) != 1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

std::optional<std::array<std::uint8_t, 64>> sha512(std::initializer_list<std::string_view> parts) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha512(), nullptr) != 1) return std::nullopt;
  for (const std::string_view part : parts) {
    // Each call continues the same stream, so only the joined bytes matter, not where they are
    // split.
    if (EVP_DigestUpdate(context.get(), part.data(), part.size()) != 1) return std::nullopt;
  }
  std::array<std::uint8_t, 64> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) return std::nullopt;
  return digest;
}

}  // namespace quillbeat
