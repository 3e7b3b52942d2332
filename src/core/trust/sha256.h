// SHA-256 given as lower-case hexadecimal, the form manifests sign, and SHA-512 for the Ed25519
// challenge, both by the system's library: libcrypto on Linux, CNG (BCrypt) on Windows. One Sha256
// hashes one stream and is used from one thread; sha256_hex and sha512 are safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillbeat {

// SHA-256 over the bytes in the order they are given.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(std::string_view bytes);
  // The digest in hexadecimal; empty text (which matches no signed checksum) if the library failed.
  [[nodiscard]] std::string finish();

 private:
  struct State;
  [[nodiscard]] std::optional<std::array<std::uint8_t, 32>> finish_digest();

  std::unique_ptr<State> state_;
};

// The SHA-256 of `bytes` in hexadecimal, as Sha256 gives it.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// The SHA-512 of the parts one after another; nothing if the library failed.
[[nodiscard]] std::optional<std::array<std::uint8_t, 64>> sha512(std::initializer_list<std::string_view> parts);

}  // namespace quillbeat
