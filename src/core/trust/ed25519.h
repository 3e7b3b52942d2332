// Ed25519 (RFC 8032) verification under the program's own rules, the same on every system: points
// decoded strictly, S below L, the cofactorless equation. The system's library does the arithmetic
// where it can (OpenSSL's libcrypto on Linux, libgcrypt on Windows); portable code does the rest.
// Pure functions; safe to call from any number of threads at once.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quillbeat {

// True when the 32 bytes decode to a point of the curve by RFC 8032 section 5.1.3: y below p, and
// x recoverable (x = 0 only with the sign bit clear). The libraries' own decoding is laxer than this.
[[nodiscard]] bool is_ed25519_point(std::span<const std::uint8_t, 32> key);

// Cofactorless verification of `signature` over `message` with the key bytes exactly as given.
// Small-order keys and R values are accepted wherever the equation holds; S must be below L, and a
// key that is not a point (is_ed25519_point) verifies nothing. No key or signature ends the program.
[[nodiscard]] bool verify_ed25519(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 64> signature,
                                  std::string_view message);

}  // namespace quillbeat
