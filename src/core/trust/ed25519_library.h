// The system library's Ed25519 verification, for ed25519.cpp alone: ed25519_openssl.cpp on Linux,
// ed25519_gcrypt.cpp on Windows. Safe to call from any number of threads at once.
#pragma once

#include "core/trust/curve25519.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace quillbeat {

// Whether the library may be handed this key (ed25519.cpp): a point in the subgroup of order L whose
// coordinates are both at least 2^192. libgcrypt ends the whole process on a key with a smaller
// coordinate (the identity and the point of order 2 among them), and multiplies the key by the
// challenge before reducing it modulo L, which answers otherwise than the cofactorless equation for a
// key with a part of small order. Every other key stays with the portable equation, on every system.
[[nodiscard]] bool library_takes_key(const curve25519::Point& key);

// The library's cofactorless verification with the key bytes as given. Only for keys that decode to
// a point that library_takes_key accepts, and for S below L.
[[nodiscard]] bool library_verifies_ed25519(std::span<const std::uint8_t, 32> key,
                                            std::span<const std::uint8_t, 64> signature, std::string_view message);

}  // namespace quillbeat
