#include "core/trust/signed_envelope.h"

#include "core/text/base64.h"
#include "support/signing.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace quillbeat {
namespace {

using testing::SigningKey;

const SigningKey& list_key() {
  static const SigningKey key;
  return key;
}

const Json& sample_payload() {
  static const Json payload = {
      {"channel", "stable"}, {"apps", Json::array({{{"id", "tidal"}, {"size", 1024}, {"name", "Tidal \xc3\xa9/\n"}}})}};
  return payload;
}

std::string key_text_of(std::array<std::uint8_t, 32> bytes) { return encode_base64(bytes); }

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// {"payload":PAYLOAD_TEXT,"signature":SIGNATURE} with the payload text exactly as given.
std::string envelope_text(std::string_view payload_text, std::string_view signature) {
  return "{\"payload\":" + std::string(payload_text) + ",\"signature\":\"" + std::string(signature) + "\"}";
}

std::string signature_of(const Json& payload) { return list_key().sign_base64(canonical_json(payload)); }

// A signature that uses "+" or "/", so that its URL-safe spelling differs.
std::string signature_with_url_unsafe_symbols(Json& payload) {
  for (int i = 0;; ++i) {
    payload = {{"n", i}};
    std::string signature = signature_of(payload);
    if (signature.find_first_of("+/") != std::string::npos) return signature;
  }
}

TEST(OpenSigned, AcceptsASignedEnvelopeAndGivesThePayload) {
  const auto payload = open_signed(list_key().envelope(sample_payload()), list_key().public_key());
  ASSERT_TRUE(payload.has_value()) << payload.error();
  EXPECT_EQ(*payload, sample_payload());
}

TEST(OpenSigned, EachFailingStepGivesItsMessage) {
  const std::string good = list_key().envelope(sample_payload());
  const std::string& key = list_key().public_key();
  const std::string signature = signature_of(sample_payload());
  const std::string payload_text = canonical_json(sample_payload());
  const std::string other_key_envelope = SigningKey().envelope(sample_payload());
  Json url_payload;
  const std::string url_unsafe = signature_with_url_unsafe_symbols(url_payload);
  std::string url_safe = url_unsafe;
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;

  const std::string key_31_bytes = encode_base64(std::vector<std::uint8_t>(31, 7));
  const std::string key_33_bytes = encode_base64(std::vector<std::uint8_t>(33, 7));
  std::array<std::uint8_t, 32> no_x{};
  no_x[0] = 2;  // y = 2 has no x on the curve
  std::array<std::uint8_t, 32> y_is_p{};
  y_is_p.fill(0xff);
  y_is_p[0] = 0xed;
  y_is_p[31] = 0x7f;
  std::array<std::uint8_t, 32> identity_with_sign{};
  identity_with_sign[0] = 1;
  identity_with_sign[31] = 0x80;
  // Keys that are points, but of small order or with a part of small order. For the identity key the
  // envelope with R the identity and S = 0 meets the cofactorless equation whatever the payload, made
  // without any private key.
  std::array<std::uint8_t, 32> identity{};
  identity[0] = 1;
  std::array<std::uint8_t, 32> order_2{};
  order_2.fill(0xff);
  order_2[0] = 0xec;
  order_2[31] = 0x7f;
  std::array<std::uint8_t, 64> forged_signature{};
  forged_signature[0] = 1;
  const std::string forged = envelope_text(payload_text, encode_base64(forged_signature));
  const std::string mixed_key = "zbJnzkDFzUUwb6XS8pcxRZOH2/nrkzt71a7Zp2W4jU0=";

  const struct {
    std::string_view name;
    std::string body;
    std::string key;
    std::string_view message;
  } cases[] = {
      {"65537 bytes, good key", good + std::string(65537 - good.size(), ' '), key, kTooLargeMessage},
      {"65537 bytes, bad key", std::string(65537, ' '), "bad", kTooLargeMessage},
      {"empty body, 31-byte key", "", key_31_bytes, kKeyTextMessage},
      {"33-byte key", good, key_33_bytes, kKeyTextMessage},
      {"key with trailing line break", good, key + "\n", kKeyTextMessage},
      {"key with trailing space", good, key + " ", kKeyTextMessage},
      {"key with leading space", good, " " + key, kKeyTextMessage},
      {"key unpadded", good, key.substr(0, 43), kKeyTextMessage},
      {"empty key", good, "", kKeyTextMessage},
      {"key y without x", good, key_text_of(no_x), kKeyPointMessage},
      {"key y = p", good, key_text_of(y_is_p), kKeyPointMessage},
      {"key x = 0 with sign bit", good, key_text_of(identity_with_sign), kKeyPointMessage},
      {"bad key, empty body", "", key_text_of(no_x), kKeyPointMessage},
      {"identity key, forged envelope", forged, key_text_of(identity), kKeyTextMessage},
      {"identity key, empty body", "", key_text_of(identity), kKeyTextMessage},
      {"order-2 key, forged envelope", forged, key_text_of(order_2), kKeyTextMessage},
      {"key with a part of small order", good, mixed_key, kKeyTextMessage},
      {"empty body", "", key, kInvalidListMessage},
      {"not JSON", "payload", key, kInvalidListMessage},
      {"array", "[" + good + "]", key, kInvalidListMessage},
      {"text", "\"" + signature + "\"", key, kInvalidListMessage},
      {"byte-order mark", "\xef\xbb\xbf" + good, key, kInvalidListMessage},
      {"trailing garbage", good + "x", key, kInvalidListMessage},
      {"second value", good + good, key, kInvalidListMessage},
      {"third member", "{\"payload\":" + payload_text + ",\"signature\":\"" + signature + "\",\"note\":1}", key,
       kInvalidListMessage},
      {"capital Payload", "{\"Payload\":" + payload_text + ",\"signature\":\"" + signature + "\"}", key,
       kInvalidListMessage},
      {"no signature", "{\"payload\":" + payload_text + "}", key, kInvalidListMessage},
      {"no payload", "{\"signature\":\"" + signature + "\"}", key, kInvalidListMessage},
      {"signature not text", "{\"payload\":" + payload_text + ",\"signature\":[\"" + signature + "\"]}", key,
       kInvalidListMessage},
      {"signature URL-safe", envelope_text(canonical_json(url_payload), url_safe), key, kInvalidListMessage},
      {"signature unpadded", envelope_text(payload_text, signature.substr(0, 86)), key, kInvalidListMessage},
      {"signature 63 bytes", envelope_text(payload_text, encode_base64(std::vector<std::uint8_t>(63, 1))), key,
       kInvalidListMessage},
      {"signature 65 bytes", envelope_text(payload_text, encode_base64(std::vector<std::uint8_t>(65, 1))), key,
       kInvalidListMessage},
      {"signature with trailing newline", envelope_text(payload_text, signature + "\\n"), key, kInvalidListMessage},
      {"signed by another key", other_key_envelope, key, kInvalidListMessage},
      {"signature of the payload text with spaces",
       envelope_text(sample_payload().dump(1), list_key().sign_base64(sample_payload().dump(1))), key,
       kInvalidListMessage},
      {"signature of the envelope's payload bytes, not the canonical form",
       envelope_text("{ \"a\" : 1 }", list_key().sign_base64("{ \"a\" : 1 }")), key, kInvalidListMessage},
      {"one text character changed", envelope_text(R"({"name":"tidaL"})", signature_of({{"name", "tidal"}})), key,
       kInvalidListMessage},
      {"one digit changed", envelope_text(R"({"size":1025})", signature_of({{"size", 1024}})), key,
       kInvalidListMessage},
      {"integer written as float", envelope_text(R"({"size":1024.0})", signature_of({{"size", 1024}})), key,
       kInvalidListMessage},
      {"128 deep", envelope_text(nested_arrays(127), signature_of(parse_json_strict(nested_arrays(127), 200).value())),
       key, kInvalidListMessage},
      {"60 KB of brackets", std::string(60 * 1024, '['), key, kInvalidListMessage},
      {"lone surrogate", envelope_text(R"("\ud800")", signature), key, kInvalidListMessage},
      {"invalid UTF-8", envelope_text("\"\xc3\x28\"", signature), key, kInvalidListMessage},
  };
  for (const auto& c : cases) {
    const auto result = open_signed(c.body, c.key);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.message) << c.name;
  }
}

TEST(OpenSigned, SignatureCoversTheContentNotTheBytes) {
  const Json& payload = sample_payload();
  const std::string signature = signature_of(payload);
  const std::string canonical = canonical_json(payload);
  const std::string exact = envelope_text(canonical, signature);
  const std::string largest = exact + std::string(kSignedBodyLimit - exact.size(), '\n');
  const struct {
    std::string_view name;
    std::string body;
    Json expected;
  } cases[] = {
      {"canonical", exact, payload},
      {"pretty-printed", "{\n  \"payload\": " + payload.dump(4) + ",\n  \"signature\": \"" + signature + "\"\n}\n",
       payload},
      {"members reordered",
       "{\"signature\":\"" + signature +
           R"(","payload":{"apps":[{"size":1024,"name":"Tidal \u00e9\/\n","id":"tidal"}],"channel":"stable"}})",
       payload},
      {"whitespace around", " \t\r\n" + exact + " \t\r\n", payload},
      {"exactly 65536 bytes", largest, payload},
      {"repeated member reads the last value",
       envelope_text(R"({"v":"first","w":0,"v":"last"})", signature_of({{"v", "last"}, {"w", 0}})),
       {{"v", "last"}, {"w", 0}}},
      {"127 deep with the envelope as level one",
       envelope_text(nested_arrays(126), signature_of(parse_json_strict(nested_arrays(126)).value())),
       parse_json_strict(nested_arrays(126)).value()},
      {"null payload", envelope_text("null", signature_of(nullptr)), nullptr},
      {"text payload", envelope_text("\"\\u0041\"", signature_of("A")), "A"},
  };
  ASSERT_EQ(largest.size(), kSignedBodyLimit);
  for (const auto& c : cases) {
    const auto result = open_signed(c.body, list_key().public_key());
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
    EXPECT_EQ(*result, c.expected) << c.name;
  }
}

TEST(OpenSigned, RepeatedMemberSignedWithItsFirstValueIsRefused) {
  const std::string body = envelope_text(R"({"v":"first","v":"last"})", signature_of({{"v", "first"}}));
  const auto result = open_signed(body, list_key().public_key());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kInvalidListMessage);
}

TEST(OpenSigned, ManyThreadsOpenAtOnce) {
  const std::string good = list_key().envelope(sample_payload());
  const std::string bad = envelope_text(canonical_json(sample_payload()), signature_of({{"other", 1}}));
  std::vector<int> accepted(16, -1);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < accepted.size(); ++t) {
    threads.emplace_back([&, t] {
      int count = 0;
      for (int i = 0; i < 20; ++i) {
        count += open_signed(good, list_key().public_key()).has_value() ? 1 : 0;
        count += open_signed(bad, list_key().public_key()).has_value() ? 100 : 0;
      }
      accepted[t] = count;
    });
  }
  for (auto& thread : threads) thread.join();
  for (const int count : accepted) EXPECT_EQ(count, 20);
}

TEST(CheckPlainHttps, AcceptsOnlyPlainHttpsAddresses) {
  const std::string longest = "https://example.org/" + std::string(4096 - 20, 'a');
  const struct {
    std::string address;
    bool accepted;
  } cases[] = {
      {"https://example.org", true},
      {"https://example.org/", true},
      {"https://a", true},
      {"https://example.org:8443/path/file.json", true},
      {"https://127.0.0.1:4433/x", true},
      {"https://example.org/a%20b", true},
      {"https://ex\xc3\xa4mple.org/\xc3\xa9", true},
      {"https://example.org//", true},
      {"https://[::1]:443/", true},
      {longest, true},
      {longest + "a", false},
      {"https://", false},
      {"https:/", false},
      {"", false},
      {"http://example.org/", false},
      {"HTTPS://example.org/", false},
      {"Https://example.org/", false},
      {" https://example.org/", false},
      {"https:example.org", false},
      {"https://.example.org/", false},
      {"https://:443/", false},
      {"https:///path", false},
      {"https://user@example.org/", false},
      {"https://example.org/?q=1", false},
      {"https://example.org/#top", false},
      {"https://example.org/a b", false},
      {"https://example.org\\evil.org/", false},
      {"https://example.org/path?", false},
      {"ftp://example.org/", false},
      // Characters that no address may hold, which a program's command line could read as its own.
      {"https://example.org/a\"b", false},
      {"https://example.org/\" --new-window", false},
      {"https://example.org/a<b", false},
      {"https://example.org/a>b", false},
      {"https://example.org/a|b", false},
      {"https://example.org/a^b", false},
      {"https://example.org/a`b", false},
      {"https://example.org/a{b}", false},
      {"https://example.org/a\tb", false},
      {"https://example.org/a\nb", false},
      {"https://example.org/a\rb", false},
      {"https://example.org/a\x01b", false},
      {"https://example.org/a\x1f"
       "b",
       false},
      {"https://example.org/a\x7f"
       "b",
       false},
      {std::string("https://example.org/a\0b", 23), false},
      {"https://exa\"mple.org/", false},
  };
  for (const auto& c : cases) {
    const auto result = check_plain_https(c.address);
    EXPECT_EQ(result.has_value(), c.accepted) << c.address.substr(0, 80);
    if (!result) {
      EXPECT_EQ(result.error(), kNotPlainHttpsMessage);
    }
  }
}

TEST(AddressHost, IsTheTextUpToTheFirstSlash) {
  const struct {
    std::string_view address;
    std::string_view host;
  } cases[] = {
      {"https://example.org", "example.org"},
      {"https://example.org/", "example.org"},
      {"https://example.org:8443/a/b", "example.org:8443"},
      {"https://a/b/c", "a"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(check_plain_https(c.address).has_value()) << c.address;
    EXPECT_EQ(address_host(c.address), c.host) << c.address;
  }
}

}  // namespace
}  // namespace quillbeat
