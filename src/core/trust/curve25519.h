// The curve Ed25519 in portable C++: its points decoded and encoded by RFC 8032 section 5.1, their sum,
// multiples, and the cofactorless verification equation. For public values only (keys, signatures):
// nothing here runs in constant time. Pure functions; safe to call from any number of threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace quillbeat::curve25519 {

// A number below p = 2^255 - 19 in eight 32-bit limbs, least significant first; always fully reduced.
struct FieldElement {
  std::array<std::uint32_t, 8> limbs{};

  friend bool operator==(const FieldElement&, const FieldElement&) = default;
};

// A point in extended coordinates: x = X/Z, y = Y/Z, x*y = T/Z.
struct Point {
  FieldElement x, y, z, t;
};

// The point the 32 bytes encode by RFC 8032 section 5.1.3 (y below p, x recoverable, x = 0 only with
// the sign bit clear); nothing for any other bytes.
[[nodiscard]] std::optional<Point> decode_point(std::span<const std::uint8_t, 32> bytes);

// The canonical 32-byte encoding of `point`.
[[nodiscard]] std::array<std::uint8_t, 32> encode_point(const Point& point);

// The affine coordinates x and y of `point`, each fully reduced.
[[nodiscard]] std::array<FieldElement, 2> affine_coordinates(const Point& point);

[[nodiscard]] Point add(const Point& first, const Point& second);
[[nodiscard]] Point negate(const Point& point);
// [scalar]point, the scalar read as 256 bits least significant byte first.
[[nodiscard]] Point multiply(std::span<const std::uint8_t, 32> scalar, const Point& point);
// The generator B of RFC 8032.
[[nodiscard]] const Point& base_point();

// The 64 bytes (a SHA-512 digest, least significant byte first) reduced modulo the group order L.
[[nodiscard]] std::array<std::uint8_t, 32> reduce_modulo_group_order(std::span<const std::uint8_t, 64> wide);

// Whether [S]B - [k]A encodes to exactly the signature's R bytes, where A is `key`, S the signature's
// second half and k the challenge digest SHA-512(R || A || message) reduced modulo L. The bound on S is
// the caller's.
[[nodiscard]] bool cofactorless_equation_holds(const Point& key, std::span<const std::uint8_t, 64> signature,
                                               std::span<const std::uint8_t, 64> challenge_digest);

}  // namespace quillbeat::curve25519
