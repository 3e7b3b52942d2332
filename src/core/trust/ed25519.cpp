#include "core/trust/ed25519.h"

#include "core/trust/curve25519.h"
#include "core/trust/ed25519_library.h"
#include "core/trust/sha256.h"

#include <algorithm>
#include <array>

namespace quillbeat {
namespace {

// The group order L = 2^252 + 27742317777372353535851937790883648493, least significant byte first.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                      0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

bool below_group_order(std::span<const std::uint8_t, 32> scalar) {
  return std::lexicographical_compare(scalar.rbegin(), scalar.rend(), kGroupOrder.rbegin(), kGroupOrder.rend());
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool is_identity(const curve25519::Point& point) { return point.x == curve25519::FieldElement{} && point.y == point.z; }

// [L]A is the identity exactly for the points of the subgroup of order L and for the identity itself;
// a point of small order, or with a part of small order, stays away from it since L is odd.
bool has_order_l(const curve25519::Point& point) {
  return !is_identity(point) && is_identity(curve25519::multiply(kGroupOrder, point));
}

bool has_large_coordinates(const curve25519::Point& point) {
  const auto [x, y] = curve25519::affine_coordinates(point);
  const auto below_2_192 = [](const curve25519::FieldElement& value) { return (value.limbs[6] | value.limbs[7]) == 0; };
  return !below_2_192(x) && !below_2_192(y);
}

}  // namespace

bool library_takes_key(const curve25519::Point& key) { return has_large_coordinates(key) && has_order_l(key); }

bool is_ed25519_point(std::span<const std::uint8_t, 32> key) { return curve25519::decode_point(key).has_value(); }

bool is_ed25519_key_of_order_l(std::span<const std::uint8_t, 32> key) {
  const auto point = curve25519::decode_point(key);
  return point && has_order_l(*point);
}

bool verify_ed25519(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 64> signature,
                    std::string_view message) {
  if (!below_group_order(signature.subspan<32, 32>())) return false;
  const auto point = curve25519::decode_point(key);
  if (!point || !has_order_l(*point)) return false;
  if (has_large_coordinates(*point)) return library_verifies_ed25519(key, signature, message);
  const auto challenge = sha512({as_text(signature.first<32>()), as_text(key), message});
  return challenge && curve25519::cofactorless_equation_holds(*point, signature, *challenge);
}

}  // namespace quillbeat
