#include "core/trust/ed25519.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

namespace quillbeat {
namespace {

using BigNumber = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using BigNumberContext = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

BigNumber big_number(BIGNUM* value) { return BigNumber(value, &BN_free); }

BigNumber from_hex(const char* hex) {
  BIGNUM* value = nullptr;
  BN_hex2bn(&value, hex);
  return big_number(value);
}

// The field prime p = 2^255 - 19 and the curve constant d = -121665/121666 mod p.
struct CurveConstants {
  BigNumber p = from_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
  BigNumber d = from_hex("52036cee2b6ffe738cc740797779e89800700a4d4141d8ab75eb4dca135978a3");
};

const CurveConstants& curve() {
  static const CurveConstants constants;
  return constants;
}

// The group order L = 2^252 + 27742317777372353535851937790883648493, least significant byte first.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                      0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

bool below_group_order(std::span<const std::uint8_t, 32> scalar) {
  return std::lexicographical_compare(scalar.rbegin(), scalar.rend(), kGroupOrder.rbegin(), kGroupOrder.rend());
}

}  // namespace

bool is_ed25519_point(std::span<const std::uint8_t, 32> key) {
  const CurveConstants& c = curve();
  if (!c.p || !c.d) return false;
  std::array<std::uint8_t, 32> y_bytes{};
  std::copy(key.begin(), key.end(), y_bytes.begin());
  const bool x_sign = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;

  const BigNumberContext context(BN_CTX_new(), &BN_CTX_free);
  BigNumber y = big_number(BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), nullptr));
  BigNumber y_squared = big_number(BN_new());
  BigNumber u = big_number(BN_new());
  BigNumber v = big_number(BN_new());
  if (!context || !y || !y_squared || !u || !v) return false;
  if (BN_cmp(y.get(), c.p.get()) >= 0) return false;

  // x^2 = (y^2 - 1) / (d y^2 + 1); v is never zero because -1/d is not a square mod p.
  if (BN_mod_sqr(y_squared.get(), y.get(), c.p.get(), context.get()) != 1 ||
      BN_mod_sub(u.get(), y_squared.get(), BN_value_one(), c.p.get(), context.get()) != 1 ||
      BN_mod_mul(v.get(), c.d.get(), y_squared.get(), c.p.get(), context.get()) != 1 ||
      BN_mod_add(v.get(), v.get(), BN_value_one(), c.p.get(), context.get()) != 1) {
    return false;
  }
  if (BN_is_zero(u.get())) return !x_sign;
  // u/v is a square exactly when u*v is, which the Legendre symbol tells without a square root.
  BigNumber product = big_number(BN_new());
  if (!product || BN_mod_mul(product.get(), u.get(), v.get(), c.p.get(), context.get()) != 1) return false;
  return BN_kronecker(product.get(), c.p.get(), context.get()) == 1;
}

bool verify_ed25519(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 64> signature,
                    std::string_view message) {
  if (!below_group_order(signature.subspan<32, 32>())) return false;
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> public_key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!public_key || !context) return false;
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace quillbeat
