/*
 * Implements the arithmetic behind Ed25519 signature checks: numbers modulo p in eight 32-bit
 * limbs, curve points on top of them, and the verification equation. Each field operation takes
 * values below p and leaves its result below p, so equal elements have equal limbs and can be
 * compared directly. decode_point turns bytes into a point, add and multiply work on points
 * without any division, and encode_point divides once at the end. cofactorless_equation_holds ties
 * these together with the reduction modulo L. The only shared state is constants built on first
 * use.
 */
#include "core/trust/curve25519.h"

#include <algorithm>
#include <cstddef>

namespace quillbeat::curve25519 {
namespace {

using Limbs = std::array<std::uint32_t, 8>;

// p = 2^255 - 19. Limbs run from least to most significant, so the -19 shows in the first one.
constexpr Limbs kPrime = {0xffffffed, 0xffffffff, 0xffffffff, 0xffffffff,
                          0xffffffff, 0xffffffff, 0xffffffff, 0x7fffffff};
// L = 2^252 + 27742317777372353535851937790883648493.
constexpr Limbs kGroupOrder = {0x5cf5d3ed, 0x5812631a, 0xa2f79cd6, 0x14def9de, 0, 0, 0, 0x10000000};
// The exponents p - 2 (an inverse), (p + 3) / 8 (a square root candidate) and (p - 1) / 4 (sqrt(-1)).
constexpr Limbs kInverseExponent = {0xffffffeb, 0xffffffff, 0xffffffff, 0xffffffff,
                                    0xffffffff, 0xffffffff, 0xffffffff, 0x7fffffff};
// 2^252 - 2, since p + 3 = 2^255 - 16.
constexpr Limbs kRootExponent = {0xfffffffe, 0xffffffff, 0xffffffff, 0xffffffff,
                                 0xffffffff, 0xffffffff, 0xffffffff, 0x0fffffff};
constexpr Limbs kMinusOneRootExponent = {0xfffffffb, 0xffffffff, 0xffffffff, 0xffffffff,
                                         0xffffffff, 0xffffffff, 0xffffffff, 0x1fffffff};

// Decided by the highest limb that differs. Equal values count as "at least", which is what lets
// reduced turn p itself into 0.
bool at_least(const Limbs& a, const Limbs& b) {
  for (std::size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return true;
}

// a += b modulo 2^256; gives the carry out.
std::uint32_t add_in_place(Limbs& a, const Limbs& b) {
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::uint64_t sum = std::uint64_t{a[i]} + b[i] + carry;
    a[i] = static_cast<std::uint32_t>(sum);
    carry = sum >> 32;
  }
  return static_cast<std::uint32_t>(carry);
}

// a -= b modulo 2^256; gives the borrow out.
std::uint32_t subtract_in_place(Limbs& a, const Limbs& b) {
  std::uint64_t borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::uint64_t difference = std::uint64_t{a[i]} - b[i] - borrow;
    a[i] = static_cast<std::uint32_t>(difference);
    // A negative difference wraps to just below 2^64 and sets the top bit; one that is not
    // negative stays below 2^32 and leaves it clear.
    borrow = difference >> 63;
  }
  return static_cast<std::uint32_t>(borrow);
}

bool bit(const Limbs& value, std::size_t index) { return ((value[index / 32] >> (index % 32)) & 1) != 0; }

// Any value below 2^256 brought below p; 2^256 is 2p + 38, so two subtractions at most.
FieldElement reduced(Limbs value) {
  while (at_least(value, kPrime)) subtract_in_place(value, kPrime);
  return FieldElement{value};
}

FieldElement small(std::uint32_t value) { return FieldElement{Limbs{value}}; }

FieldElement operator+(const FieldElement& a, const FieldElement& b) {
  Limbs sum = a.limbs;
  add_in_place(sum, b.limbs);  // below 2p, so never past 2^256
  return reduced(sum);
}

// On a borrow the limbs hold a - b + 2^256, and adding p wraps past 2^256 again, leaving a - b +
// p. For 3 - 5 that is p - 2. The carry of that addition is dropped on purpose.
FieldElement operator-(const FieldElement& a, const FieldElement& b) {
  Limbs difference = a.limbs;
  if (subtract_in_place(difference, b.limbs) != 0) add_in_place(difference, kPrime);
  return FieldElement{difference};
}

FieldElement operator-(const FieldElement& a) { return FieldElement{} - a; }

FieldElement operator*(const FieldElement& a, const FieldElement& b) {
  std::array<std::uint32_t, 16> wide{};
  for (std::size_t i = 0; i < 8; ++i) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < 8; ++j) {
      // Cannot overflow: the largest case, (2^32 - 1)^2 + 2(2^32 - 1), is exactly 2^64 - 1.
      const std::uint64_t cell = std::uint64_t{wide[i + j]} + std::uint64_t{a.limbs[i]} * b.limbs[j] + carry;
      wide[i + j] = static_cast<std::uint32_t>(cell);
      carry = cell >> 32;
    }
    wide[i + 8] = static_cast<std::uint32_t>(carry);
  }
  // The high half counts 38 times, because 2^256 = 38 modulo p.
  Limbs folded{};
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::uint64_t cell = std::uint64_t{wide[i]} + 38 * std::uint64_t{wide[i + 8]} + carry;
    folded[i] = static_cast<std::uint32_t>(cell);
    carry = cell >> 32;
  }
  // The carry out of the top limb again stands for that many times 2^256, so it is folded back in
  // as 38 each. It is at most 38 at first; should adding it overflow once more, the limbs left are
  // tiny and the next round ends the loop.
  while (carry != 0) {
    std::uint64_t addend = carry * 38;
    for (std::size_t i = 0; i < 8 && addend != 0; ++i) {
      const std::uint64_t cell = std::uint64_t{folded[i]} + addend;
      folded[i] = static_cast<std::uint32_t>(cell);
      addend = cell >> 32;
    }
    carry = addend;
  }
  return reduced(folded);
}

// Square and multiply from the top bit down; leading zero bits merely square 1.
FieldElement power(const FieldElement& base, const Limbs& exponent) {
  FieldElement result = small(1);
  for (std::size_t i = 256; i-- > 0;) {
    result = result * result;
    if (bit(exponent, i)) result = result * base;
  }
  return result;
}

// By Fermat's little theorem value^(p-2) is the inverse; zero gives zero rather than failing.
FieldElement inverse(const FieldElement& value) { return power(value, kInverseExponent); }

bool odd(const FieldElement& value) { return (value.limbs[0] & 1) != 0; }

// The members are initialised in this order, and twice_d needs d. 2 is not a square modulo p, so
// 2^((p-1)/4) squares to -1.
struct Constants {
  FieldElement d = -(small(121665) * inverse(small(121666)));
  FieldElement twice_d = d + d;
  FieldElement root_of_minus_one = power(small(2), kMinusOneRootExponent);
};

const Constants& constants() {
  static const Constants values;
  return values;
}

// Little-endian: byte 5 lands in limb 1, shifted by 8. The span must hold at least 32 bytes.
Limbs limbs_from_bytes(std::span<const std::uint8_t> bytes) {
  Limbs limbs{};
  for (std::size_t i = 0; i < 32; ++i) limbs[i / 4] |= std::uint32_t{bytes[i]} << (8 * (i % 4));
  return limbs;
}

std::array<std::uint8_t, 32> bytes_from_limbs(const Limbs& limbs) {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(limbs[i / 4] >> (8 * (i % 4)));
  return bytes;
}

Point identity() { return Point{.x = {}, .y = small(1), .z = small(1), .t = {}}; }

}  // namespace

std::optional<Point> decode_point(std::span<const std::uint8_t, 32> bytes) {
  Limbs y_limbs = limbs_from_bytes(bytes);
  // The top bit of the last byte carries the parity of x, and the other 255 bits are y. A y of p
  // or more is refused, so no y is accepted under two spellings.
  const bool x_odd = (y_limbs[7] >> 31) != 0;
  y_limbs[7] &= 0x7fffffff;
  if (at_least(y_limbs, kPrime)) return std::nullopt;
  const FieldElement y{y_limbs};
  const Constants& c = constants();

  // x^2 = (y^2 - 1) / (d y^2 + 1); the divisor is never zero because -1/d is not a square.
  const FieldElement y_squared = y * y;
  const FieldElement x_squared = (y_squared - small(1)) * inverse(c.d * y_squared + small(1));
  FieldElement x = power(x_squared, kRootExponent);
  // The candidate's square is x_squared or its negative whenever a root exists. In the second case
  // multiplying by the root of -1 flips the sign; if neither matches, no point has this y.
  if (x * x != x_squared) {
    if (x * x != -x_squared) return std::nullopt;
    x = x * c.root_of_minus_one;
  }
  // Zero is its own negative, so an odd x cannot be had here. For any other x, p - x has the
  // opposite parity because p is odd.
  if (x == FieldElement{} && x_odd) return std::nullopt;
  if (odd(x) != x_odd) x = -x;
  return Point{.x = x, .y = y, .z = small(1), .t = x * y};
}

std::array<FieldElement, 2> affine_coordinates(const Point& point) {
  if (point.z == small(1)) return {point.x, point.y};  // as decode_point gives them
  const FieldElement z_inverse = inverse(point.z);
  return {point.x * z_inverse, point.y * z_inverse};
}

std::array<std::uint8_t, 32> encode_point(const Point& point) {
  const auto [x, y] = affine_coordinates(point);
  std::array<std::uint8_t, 32> bytes = bytes_from_limbs(y.limbs);
  // The bit is free because y is below 2^255.
  if (odd(x)) bytes[31] |= 0x80;
  return bytes;
}

// The complete addition law of twisted Edwards curves with a = -1 in extended coordinates; it doubles too.
Point add(const Point& first, const Point& second) {
  const FieldElement a = (first.y - first.x) * (second.y - second.x);
  const FieldElement b = (first.y + first.x) * (second.y + second.x);
  const FieldElement c = first.t * constants().twice_d * second.t;
  const FieldElement d = (first.z + first.z) * second.z;
  const FieldElement e = b - a;
  const FieldElement f = d - c;
  const FieldElement g = d + c;
  const FieldElement h = b + a;
  // Keeps t = x * y / z, which the next addition relies on.
  return Point{.x = e * f, .y = g * h, .z = f * g, .t = e * h};
}

Point negate(const Point& point) { return Point{.x = -point.x, .y = point.y, .z = point.z, .t = -point.t}; }

// Double and add from the top bit: for 5 (binary 101) the result goes P, 2P, 4P, 5P. Doubling the
// identity for leading zeros needs no special case, as add is complete.
Point multiply(std::span<const std::uint8_t, 32> scalar, const Point& point) {
  const Limbs bits = limbs_from_bytes(scalar);
  Point result = identity();
  for (std::size_t i = 256; i-- > 0;) {
    result = add(result, result);
    if (bit(bits, i)) result = add(result, point);
  }
  return result;
}

const Point& base_point() {
  static constexpr std::array<std::uint8_t, 32> kEncoding = {
      0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
      0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};
  // Dereferenced unchecked, so the constant must remain an encoding that decode_point accepts.
  static const Point point = *decode_point(kEncoding);
  return point;
}

std::array<std::uint8_t, 32> reduce_modulo_group_order(std::span<const std::uint8_t, 64> wide) {
  // Bit by bit from the top: the remainder stays below L < 2^253, so doubling it never overflows.
  Limbs remainder{};
  for (std::size_t i = 512; i-- > 0;) {
    Limbs doubled = remainder;
    add_in_place(doubled, remainder);
    doubled[0] |= (wide[i / 8] >> (i % 8)) & 1;
    // With the new bit the value is at most 2(L - 1) + 1, below 2L, so one subtraction is enough.
    if (at_least(doubled, kGroupOrder)) subtract_in_place(doubled, kGroupOrder);
    remainder = doubled;
  }
  return bytes_from_limbs(remainder);
}

bool cofactorless_equation_holds(const Point& key, std::span<const std::uint8_t, 64> signature,
                                 std::span<const std::uint8_t, 64> challenge_digest) {
  const std::array<std::uint8_t, 32> k = reduce_modulo_group_order(challenge_digest);
  // Computes sB - kA, with s the signature's second half, and compares its encoding with the first
  // half byte for byte. That half is never decoded, so any spelling other than encode_point's own
  // fails to match.
  const Point expected_r = add(multiply(signature.subspan<32, 32>(), base_point()), negate(multiply(k, key)));
  const std::array<std::uint8_t, 32> encoded = encode_point(expected_r);
  return std::equal(encoded.begin(), encoded.end(), signature.begin());
}

}  // namespace quillbeat::curve25519
