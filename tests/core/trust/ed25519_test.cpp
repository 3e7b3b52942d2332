/*
 * Checks Ed25519 verification from the outer decision down to the curve arithmetic. Recorded
 * vectors are run through the key checks and the verifier, with the recorded answer overridden for
 * keys that are not of order L. Further tests compare the program's own equation with the system
 * library, within the limits of what that library may be given, and try the group order, scalar
 * reduction and point decoding directly. Fresh signing keys add inputs that are in no vector file.
 * Keys, signatures and scalars are little-endian byte strings, with R in the first 32 signature
 * bytes and S in the last 32.
 */
#include "core/trust/ed25519.h"

#include "core/text/base64.h"
#include "core/text/json.h"
#include "core/trust/curve25519.h"
#include "core/trust/ed25519_library.h"
#include "core/trust/sha256.h"
#include "support/ed25519_vectors.h"
#include "support/signing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace quillbeat {
namespace {

using testing::from_hex;
using testing::key_from_hex;
using testing::read_vectors;
using testing::signature_from_hex;

// The keys of the vector files that are points but not of order L: of small order, or with a part of
// small order (worked out apart from this code). The files record the equation's decision for them;
// the program refuses each such key before any equation.
constexpr std::string_view kKeysNotOfOrderL[] = {
    "0100000000000000000000000000000000000000000000000000000000000000",  // the identity
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2
    "0000000000000000000000000000000000000000000000000000000000000000",  // order 4
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",  // order 8
    "f7badec5b8abeaf699583992219b7b223f1df3fbbea919844e3f7c554a43dd43",  // mixed
    "cdb267ce40c5cd45306fa5d2f29731459387dbf9eb933b7bd5aed9a765b88d4d",  // mixed
    "3126711e11ef574692935381d2cd2bbab5dd113c4010f91fd7c4dd7b12bf431a",  // mixed, x = 2
    "0300000000000000000000000000000000000000000000000000000000000000",  // mixed, y = 3
};

// The program's decision for a vector: the recorded one, except that a key not of order L is refused.
std::string program_decision(const Json& vector) {
  const std::string key = vector.at("public_key").get<std::string>();
  // The keys are matched as hex text, so an entry must be spelled just as in the vector files,
  // lower case included. A key missing from the list would keep its recorded decision, and the
  // test would then expect the program to accept what it refuses.
  if (std::ranges::find(kKeysNotOfOrderL, key) != std::end(kKeysNotOfOrderL)) return "reject-key";
  return vector.at("expected").get<std::string>();
}

// The decision the envelope would reach for a raw message: the key checks run first, then verification.
std::string decide(const Json& vector) {
  const auto key = key_from_hex(vector.at("public_key").get<std::string>());
  const auto signature = signature_from_hex(vector.at("signature").get<std::string>());
  const auto message = from_hex(vector.at("message").get<std::string>());
  // Both failures give the same answer, so a caller cannot tell an undecodable key from one of the
  // wrong order. The point check comes first, so the order check is asked only about keys that
  // decode.
  if (!is_ed25519_point(key) || !is_ed25519_key_of_order_l(key)) return "reject-key";
  // A view of the message bytes, not a copy; the vector it points into lives until the verifier
  // has returned.
  const std::string_view message_text(reinterpret_cast<const char*>(message.data()), message.size());
  return verify_ed25519(key, signature, message_text) ? "accept" : "reject-signature";
}

// The group order L, least significant byte first.
constexpr std::array<std::uint8_t, 32> kOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                                 0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// Vectors without a name are labelled by their condition. One with neither makes at() throw, which
// fails the test instead of hiding the entry.
std::string name_of(const Json& vector) {
  return vector.contains("name") ? vector["name"].get<std::string>() : vector.at("condition").get<std::string>();
}

constexpr std::string_view kVectorFiles[] = {"rfc8032_tests.json", "edge_cases.json", "small_coordinates.json"};

// small_coordinates.json holds keys with a coordinate below 2^192 (the identity, the points of order 2
// and 4 among them), which libgcrypt would end the process on: verification refuses each that is not
// of order L, and answers for the others as the equation does, without the key checks before it too.
TEST(Ed25519, EveryVectorReachesItsDecision) {
  int refused_for_order = 0;
  int forgeable = 0;
  for (const std::string_view file : kVectorFiles) {
    for (const Json& vector : read_vectors(std::string(file))) {
      const std::string expected = program_decision(vector);
      // True just where the list changes the outcome. A listed key whose vector already records
      // reject-key would not be counted.
      if (expected != vector.at("expected").get<std::string>()) {
        ++refused_for_order;
        if (vector.at("expected") == "accept") ++forgeable;
      }
      EXPECT_EQ(decide(vector), expected) << file << ": " << name_of(vector);
      const auto key = key_from_hex(vector.at("public_key").get<std::string>());
      const auto signature = signature_from_hex(vector.at("signature").get<std::string>());
      const auto message = from_hex(vector.at("message").get<std::string>());
      // Calls the verifier without the checks made in decide, so it has to refuse the listed keys
      // by itself. Reject-key and reject-signature both come down to false here.
      EXPECT_EQ(verify_ed25519(key, signature, std::string(message.begin(), message.end())), expected == "accept")
          << file << ": " << name_of(vector) << ", without the key checks";
    }
  }
  // The 21 vectors with such keys, ten of which the equation alone accepts.
  EXPECT_EQ(refused_for_order, 21);
  // Exact counts catch a vector file or list entry that goes missing, which would otherwise leave
  // the loop passing with less to check.
  EXPECT_EQ(forgeable, 10);
}

// A forgery for the identity key needs no private key: R the identity and S = 0 meet the cofactorless
// equation for every message. So do the keys with a part of small order, for some signatures.
TEST(Ed25519, KeysOfOrderLOnlyAreTaken) {
  // Rows are also used by position: the block at the end of this test takes the order 2 key as
  // cases[4], so inserting or moving a row above it changes which point is added there.
  const struct {
    std::string_view name;
    std::string_view key_hex;
    bool taken;
  } cases[] = {
      {"RFC 8032 test 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", true},
      {"base point", "5866666666666666666666666666666666666666666666666666666666666666", true},
      {"order L, S > L vectors", "442aad9f089ad9e14647b1ef9099a1ff4798d78589e66f28eca69c11f582a623", true},
      {"identity", "0100000000000000000000000000000000000000000000000000000000000000", false},
      {"order 2", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      {"order 4, y = 0", "0000000000000000000000000000000000000000000000000000000000000000", false},
      {"order 4, y = 0, other x", "0000000000000000000000000000000000000000000000000000000000000080", false},
      {"order 8", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa", false},
      {"order 8, other x", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", false},
      {"order 8, y negated", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05", false},
      {"order 8, y negated, other x", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85", false},
      {"mixed", "cdb267ce40c5cd45306fa5d2f29731459387dbf9eb933b7bd5aed9a765b88d4d", false},
      {"mixed, x = 2", "3126711e11ef574692935381d2cd2bbab5dd113c4010f91fd7c4dd7b12bf431a", false},
      {"not a point", "0200000000000000000000000000000000000000000000000000000000000000", false},
  };
  std::array<std::uint8_t, 64> forged{};
  // The identity has y = 1, which is encoded as a first byte of 1 and zeros after it. With S = 0
  // the equation reduces to R = -kA, where k is the challenge and A the key. It therefore holds
  // for every k when A is the identity, and for even k when A has order 2.
  forged[0] = 1;  // R the identity, S = 0
  for (const auto& c : cases) {
    const auto key = key_from_hex(c.key_hex);
    EXPECT_EQ(is_ed25519_key_of_order_l(key), c.taken) << c.name;
    if (!c.taken) {
      EXPECT_FALSE(verify_ed25519(key, forged, "any message")) << c.name;
    }
  }

  // A fresh key with the point of order 2 added: a point, but with a part of small order.
  const testing::SigningKey signer;
  const auto fresh = decode_base64_strict(signer.public_key());
  // A span of fixed size 32 built from a pointer and a length requires the length to be 32, so the
  // size is asserted before the spans below are made.
  ASSERT_TRUE(fresh && fresh->size() == 32);
  const auto point = curve25519::decode_point(std::span<const std::uint8_t, 32>(fresh->data(), 32));
  const auto order_2 = curve25519::decode_point(key_from_hex(cases[4].key_hex));
  ASSERT_TRUE(point && order_2);
  EXPECT_TRUE(is_ed25519_key_of_order_l(std::span<const std::uint8_t, 32>(fresh->data(), 32)));
  // The signer's point A has order L and the added point T has order 2. Since L is odd, L times A
  // + T is T and not the identity, so the sum must be refused although it is a valid point.
  EXPECT_FALSE(is_ed25519_key_of_order_l(curve25519::encode_point(curve25519::add(*point, *order_2))));
}

// The program's own equation and the system library's answer alike wherever the library takes the key.
bool portable_equation_holds(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 64> signature,
                             std::string_view message) {
  const auto point = curve25519::decode_point(key);
  const std::string_view r(reinterpret_cast<const char*>(signature.data()), 32);
  const std::string_view key_text(reinterpret_cast<const char*>(key.data()), key.size());
  // The challenge is SHA-512 over R, the key and the message, in that order. Any other order gives
  // a different number, and genuine signatures would stop verifying.
  const auto challenge = sha512({r, key_text, message});
  // An undecodable key or a failed hash counts as not holding; the tests before the last operand
  // also guard the two dereferences.
  return point && challenge && curve25519::cofactorless_equation_holds(*point, signature, *challenge);
}

bool library_takes(std::span<const std::uint8_t, 32> key) {
  const auto point = curve25519::decode_point(key);
  // A key that does not decode counts as not taken, so callers can pass arbitrary 32 bytes.
  return point && library_takes_key(*point);
}

TEST(Ed25519, ThePortableEquationAnswersAsTheLibrary) {
  int compared = 0;
  const auto compare = [&](std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 64> signature,
                           std::string_view message, const std::string& what) {
    // The library is asked only about keys it takes and S below L, as verify_ed25519 asks it.
    const auto s = signature.subspan<32, 32>();
    // Numbers are stored least significant byte first, so the reverse iterators compare from the
    // most significant byte down, which makes this a numeric S < L. S equal to L is not less and
    // is skipped as well.
    if (!library_takes(key) || !std::lexicographical_compare(s.rbegin(), s.rend(), kOrder.rbegin(), kOrder.rend())) {
      return;
    }
    ++compared;
    // Agreement is what is tested, not acceptance: two refusals pass too. That lets altered
    // signatures be compared without recording what their answer should be.
    EXPECT_EQ(portable_equation_holds(key, signature, message), library_verifies_ed25519(key, signature, message))
        << what;
  };
  for (const std::string_view file : kVectorFiles) {
    for (const Json& vector : read_vectors(std::string(file))) {
      const auto key = key_from_hex(vector.at("public_key").get<std::string>());
      auto signature = signature_from_hex(vector.at("signature").get<std::string>());
      const auto message = from_hex(vector.at("message").get<std::string>());
      const std::string text(message.begin(), message.end());
      compare(key, signature, text, std::string(file) + ": " + name_of(vector));
      // Byte 7 belongs to R, so S keeps its value and a vector that passed the S bound before the
      // change is still compared after it.
      signature[7] ^= 0x20;
      compare(key, signature, text, std::string(file) + ": " + name_of(vector) + ", R changed");
    }
  }
  for (int i = 0; i < 10; ++i) {
    const testing::SigningKey signer;
    const std::string message = "message " + std::to_string(i);
    const auto key = decode_base64_strict(signer.public_key());
    auto signature = decode_base64_strict(signer.sign_base64(message));
    ASSERT_TRUE(key && key->size() == 32 && signature && signature->size() == 64);
    const std::span<const std::uint8_t, 32> key_bytes(key->data(), 32);
    // Checked separately because the comparison would also pass if both sides wrongly refused a
    // good signature.
    EXPECT_TRUE(portable_equation_holds(key_bytes, std::span<const std::uint8_t, 64>(signature->data(), 64), message));
    compare(key_bytes, std::span<const std::uint8_t, 64>(signature->data(), 64), message, "fresh key");
    (*signature)[40] ^= 0x01;
    // Byte 40 lies in S. Should the change lift S to L or above, the lambda skips the pair instead
    // of asking the library.
    compare(key_bytes, std::span<const std::uint8_t, 64>(signature->data(), 64), message, "fresh key, S changed");
  }
  // The lambda returns silently for inputs the library may not be given, so without a lower bound
  // the test could pass with nothing compared.
  EXPECT_GE(compared, 20);
}

TEST(Ed25519, TheLibraryIsHandedOnlyKeysOfOrderLWithLargeCoordinates) {
  // The two x rows share the same y and differ in the top bit of the last byte, 1a against 9a,
  // which selects the other root: x = 2 becomes p - 2. That value is not small, so the order of
  // the key is what has to rule it out.
  const struct {
    std::string_view name;
    std::string_view key_hex;
    bool taken;
  } cases[] = {
      {"RFC 8032 test 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", true},
      {"base point", "5866666666666666666666666666666666666666666666666666666666666666", true},
      {"identity", "0100000000000000000000000000000000000000000000000000000000000000", false},
      {"order 2", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      {"order 4, y = 0", "0000000000000000000000000000000000000000000000000000000000000000", false},
      {"order 8", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", false},
      {"mixed order", "cdb267ce40c5cd45306fa5d2f29731459387dbf9eb933b7bd5aed9a765b88d4d", false},
      {"x = 2", "3126711e11ef574692935381d2cd2bbab5dd113c4010f91fd7c4dd7b12bf431a", false},
      {"x = p - 2, large but not of order L", "3126711e11ef574692935381d2cd2bbab5dd113c4010f91fd7c4dd7b12bf439a",
       false},
      {"y = 3", "0300000000000000000000000000000000000000000000000000000000000000", false},
  };
  for (const auto& c : cases) EXPECT_EQ(library_takes(key_from_hex(c.key_hex)), c.taken) << c.name;
}

TEST(Ed25519, GroupOrderTimesTheBaseIsTheIdentityAndReductionIsModuloL) {
  std::array<std::uint8_t, 32> identity{};
  identity[0] = 1;
  // Multiplying the base point by its own order must give the identity, whose encoding is y = 1.
  // This checks the multiplication and the order constant against each other.
  EXPECT_EQ(curve25519::encode_point(curve25519::multiply(kOrder, curve25519::base_point())), identity);

  // L + 5 leaves 5.
  std::array<std::uint8_t, 64> wide{};
  std::copy(kOrder.begin(), kOrder.end(), wide.begin());
  // The lowest byte goes from ed to f2 without overflowing, so no carry into the next byte is
  // needed.
  wide[0] += 5;
  std::array<std::uint8_t, 32> five{};
  five[0] = 5;
  EXPECT_EQ(curve25519::reduce_modulo_group_order(wide), five);
  std::array<std::uint8_t, 64> all_ones{};
  // The largest value that 64 bytes can hold, so the reduction has to work over the full width of
  // a SHA-512 result.
  all_ones.fill(0xff);
  // (2^512 - 1) mod L, least significant byte first, worked out apart from this code.
  EXPECT_EQ(curve25519::reduce_modulo_group_order(all_ones),
            key_from_hex("000f9c44e31106a447938568a71b0ed065bef517d273ecce3d9a307c1b419903"));
}

TEST(Ed25519, ChangingAnyPartOfAnAcceptedVectorRefusesIt) {
  for (const Json& vector : read_vectors("rfc8032_tests.json")) {
    const auto key = key_from_hex(vector.at("public_key").get<std::string>());
    const auto signature = signature_from_hex(vector.at("signature").get<std::string>());
    const auto message = from_hex(vector.at("message").get<std::string>());
    const std::string text(message.begin(), message.end());
    // The unchanged vector has to verify first; otherwise the refusals below would say nothing
    // about the changes.
    ASSERT_TRUE(verify_ed25519(key, signature, text));

    EXPECT_FALSE(verify_ed25519(key, signature, text + "x"));
    // The first and last bytes of R (0 and 31) and of S (32 and 63), so that a verifier ignoring
    // either end of one half is caught.
    for (const std::size_t byte : {0, 31, 32, 63}) {
      auto changed = signature;
      changed[byte] ^= 0x01;
      EXPECT_FALSE(verify_ed25519(key, changed, text)) << "signature byte " << byte;
    }
    auto other_key = key;
    // The altered key may or may not still be a point; the verifier must return false in both
    // cases.
    other_key[0] ^= 0x01;
    EXPECT_FALSE(verify_ed25519(other_key, signature, text));
  }
}

// S + L verifies the same equation as S; only the bound refuses it.
TEST(Ed25519, RefusesSAtOrAboveTheGroupOrder) {
  // The calls below pass an empty message, so the first vector has to be one signed over an empty
  // message. With another vector in its place the signature would be refused for its message, and
  // the bound would go untested.
  const Json vector = read_vectors("rfc8032_tests.json").at(0);
  const auto key = key_from_hex(vector.at("public_key").get<std::string>());
  auto signature = signature_from_hex(vector.at("signature").get<std::string>());
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // Adds L to S byte by byte from the least significant end. For example, ff + ed is 1ec: ec is
    // stored and 1 is carried into the next byte.
    const unsigned sum = signature[32 + i] + kOrder[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  // S and L are both below 2^253, so their sum fits in 32 bytes. A carry left over would mean that
  // the stored S is no longer S + L.
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(verify_ed25519(key, signature, ""));

  // S equal to L is the smallest value the bound must refuse, which catches a comparison that lets
  // equality through.
  std::copy(kOrder.begin(), kOrder.end(), signature.begin() + 32);
  EXPECT_FALSE(verify_ed25519(key, signature, ""));
}

TEST(Ed25519, DecodesPointsByTheRfcRules) {
  // The top bit of the last byte gives the sign of x, the rest is y. With p = 2^255 - 19, y = p is
  // ed ff .. 7f and must be refused rather than reduced to 0. Where x is 0 there is no second
  // root, so the sign bit is refused for y = 1 and y = p - 1 but allowed for y = 0.
  const struct {
    std::string_view name;
    std::string_view key_hex;
    bool point;
  } cases[] = {
      {"base point", "5866666666666666666666666666666666666666666666666666666666666666", true},
      {"identity, y = 1", "0100000000000000000000000000000000000000000000000000000000000000", true},
      {"y = 1 with the sign bit", "0100000000000000000000000000000000000000000000000000000000000080", false},
      {"y = p - 1, x = 0", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
      {"y = p - 1 with the sign bit", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
      {"y = 0, x = sqrt(-1)", "0000000000000000000000000000000000000000000000000000000000000000", true},
      {"y = 0, the other x", "0000000000000000000000000000000000000000000000000000000000000080", true},
      {"y = 3", "0300000000000000000000000000000000000000000000000000000000000000", true},
      {"y = 2, no x", "0200000000000000000000000000000000000000000000000000000000000000", false},
      {"y = 7, no x", "0700000000000000000000000000000000000000000000000000000000000000", false},
      {"y = 7, no x, sign bit", "0700000000000000000000000000000000000000000000000000000000000080", false},
      {"y = p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      {"y = p + 1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      {"y = p + 3", "f0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      {"y = 2^255 - 1", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
  };
  for (const auto& c : cases) {
    // This asks just whether the bytes decode to a point. The identity and other points of small
    // order pass here and are turned away by the separate order check.
    EXPECT_EQ(is_ed25519_point(key_from_hex(c.key_hex)), c.point) << c.name;
  }
}

TEST(Ed25519, FreshKeysArePointsAndTheirSignaturesVerify) {
  for (int i = 0; i < 20; ++i) {
    const testing::SigningKey signer;
    const auto key = decode_base64_strict(signer.public_key());
    const auto signature = decode_base64_strict(signer.sign_base64("message " + std::to_string(i)));
    ASSERT_TRUE(key && key->size() == 32 && signature && signature->size() == 64);
    const std::span<const std::uint8_t, 32> key_bytes(key->data(), 32);
    const std::span<const std::uint8_t, 64> signature_bytes(signature->data(), 64);
    EXPECT_TRUE(is_ed25519_point(key_bytes));
    EXPECT_TRUE(verify_ed25519(key_bytes, signature_bytes, "message " + std::to_string(i)));
    // The signature for "message 0" is offered for "message 1" and so on, which shows that
    // acceptance depends on the message and not just on a matching key.
    EXPECT_FALSE(verify_ed25519(key_bytes, signature_bytes, "message " + std::to_string(i + 1)));
  }
}

}  // namespace
}  // namespace quillbeat
