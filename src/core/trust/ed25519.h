// Ed25519 (RFC 8032) verification under the program's own rules, the same on every system: points
// decoded strictly, keys of order L only, S below L, the cofactorless equation. The system's library does the
// arithmetic where it can (OpenSSL's libcrypto on Linux, libgcrypt on Windows); portable code does the rest. Pure
// functions; safe to call from any number of threads at once.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quillbeat {

// True when the 32 bytes decode to a point of the curve by RFC 8032 section 5.1.3: y below p, and
// x recoverable (x = 0 only with the sign bit clear). The libraries' own decoding is laxer than this.
[[nodiscard]] bool is_ed25519_point(std::span<const std::uint8_t, 32> key);

// True when the 32 bytes are a point (is_ed25519_point) of order L: neither one of the eight points of
// small order (the identity among them) nor a point with a part of small order. For any other point a
// signature can be made without the private key (for the identity, R the identity and S = 0 hold for
// every message), so such a key verifies nothing.
[[nodiscard]] bool is_ed25519_key_of_order_l(std::span<const std::uint8_t, 32> key);

// Cofactorless verification of `signature` over `message` with the key bytes exactly as given.
// A key that is not of order L (is_ed25519_key_of_order_l) verifies nothing; S must be below L; small-
// order R values are accepted wherever the equation holds. No key or signature ends the program.
[[nodiscard]] bool verify_ed25519(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 64> signature,
                                  std::string_view message);

}  // namespace quillbeat
