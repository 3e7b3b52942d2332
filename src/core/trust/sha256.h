// SHA-256 on libcrypto, given as lower-case hexadecimal, the form manifests sign. One object hashes one
// stream and is used from one thread; sha256_hex is safe from any thread.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

namespace quillbeat {

// SHA-256 over the bytes in the order they are given.
class Sha256 {
 public:
  Sha256();
  void add(std::string_view bytes);
  // The digest in hexadecimal; empty text (which matches no signed checksum) if libcrypto failed.
  [[nodiscard]] std::string finish();

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
  bool valid_ = false;
};

// The SHA-256 of `bytes` in hexadecimal, as Sha256 gives it.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

}  // namespace quillbeat
