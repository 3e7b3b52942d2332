/*
 * Pins down which JSON texts are accepted, the one form in which a value is written back, and the
 * wording used to describe a value in messages. The canonical cases run text through the strict
 * parser and then the writer, so a fault in either shows there. Refusals are checked on the parser
 * alone, first for syntax, encoding and number range, then for nesting depth. The float cases go
 * the other way, from a double to text and back, because some values, such as negative zero or
 * NaN, need to start as a double.
 */
#include "core/text/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quillbeat {
namespace {

// A refused text becomes "<refused>", which is not JSON and so cannot be mistaken for a canonical
// result.
std::string canonical_of(std::string_view text) {
  const auto value = parse_json_strict(text);
  return value ? canonical_json(*value) : "<refused>";
}

TEST(CanonicalJson, WritesTheSignedForm) {
  const struct {
    std::string_view text;
    std::string_view canonical;
  } cases[] = {
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {" {\n  \"a\" : [ 1 , 2 ] ,\t\"c\":{ } }\r\n", R"({"a":[1,2],"c":{}})"},
      {R"({"z":{"y":1,"x":[3,{"d":0,"c":0}]}})", R"({"z":{"x":[3,{"c":0,"d":0}],"y":1}})"},
      // Names sort by their UTF-8 bytes: upper case, then lower case, then non-ASCII.
      {"{\"\xc3\xa9\":1,\"z\":2,\"Z\":3,\"\":4,\"a\\u0000\":5,\"a\":6}",
       "{\"\":4,\"Z\":3,\"a\":6,\"a\\u0000\":5,\"z\":2,\"\xc3\xa9\":1}"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"a":{"x":1},"b":0,"a":[true]})", R"({"a":[true],"b":0})"},
      {R"([true , false,null ,[ ]])", R"([true,false,null,[]])"},
      // Escapes are decoded first; only the short escapes and lower-case \u00xx come back.
      {R"("\u0041\/\u00e9\u20AC")", "\"A/\xc3\xa9\xe2\x82\xac\""},
      {R"("\"\\\b\f\n\r\t")", R"("\"\\\b\f\n\r\t")"},
      {R"("\u0000\u0001\u001F\u001f\u000B")", R"("\u0000\u0001\u001f\u001f\u000b")"},
      {R"("\u007f")", "\"\x7f\""},
      {R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},
      {"\"\xf0\x9f\x98\x80 \xe2\x82\xac\"", "\"\xf0\x9f\x98\x80 \xe2\x82\xac\""},
      {R"("a/b")", R"("a/b")"},
      // Integers that fit 64 bits in plain decimal; other numbers in the shortest form that reads back.
      {"0", "0"},
      {"-0", "0"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775807", "9223372036854775807"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "18446744073709551616.0"},
      {"1e21", "1e+21"},
      {"1.0", "1.0"},
      {"1.5", "1.5"},
      {"-2.50", "-2.5"},
      {"1e2", "100.0"},
      {"1E-7", "1e-07"},
      {"0.1", "0.1"},
      {"5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical_of(c.text), c.canonical) << c.text;
    // The canonical form is itself JSON whose canonical form is the same bytes.
    EXPECT_EQ(canonical_of(c.canonical), c.canonical) << c.canonical;
  }
}

TEST(CanonicalJson, FloatsReadBackToTheSameDoubleAndNeverLookLikeIntegers) {
  // The values include whole numbers (2.0, 1e21), one with no exact binary form (0.1), the
  // smallest positive double and negative zero. Written as a bare 2, the double 2.0 would read
  // back as an integer and fail the type check below.
  const double values[] = {0.1, 1.0 / 3.0, -0.0, 2.0, 1e21, 123456789.125, 4.9406564584124654e-324, 1e300};
  for (const double value : values) {
    const std::string text = canonical_json(Json(value));
    const auto back = parse_json_strict(text);
    // This has to be an ASSERT, since the lines after it dereference the parsed value.
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_TRUE(back->is_number_float()) << text;
    EXPECT_EQ(back->get<double>(), value) << text;
    // Equality treats 0.0 and -0.0 as the same number, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(back->get<double>()), std::signbit(value)) << text;
  }
  // JSON has no way to write NaN; the writer falls back to null, so this value does not
  // round-trip.
  EXPECT_EQ(canonical_json(Json(NAN)), "null");
}

TEST(ParseJsonStrict, RefusesWhatIsNotOneStrictJsonText) {
  // Each entry must yield no value at all, not a repaired one. A complete value followed by
  // anything but whitespace is refused, even by a NUL byte, which is why that entry gives its
  // length. 1e400 is well-formed but beyond the range of a double, and is refused rather than
  // turned into infinity.
  const std::string_view refused[] = {
      "",
      " \n",
      "\xef\xbb\xbf{}",  // byte-order mark
      "{} x",            // trailing garbage
      "{}{}",
      "{}\n]",
      std::string_view("{}\0", 3),
      "[1,]",
      "{\"a\":1,}",
      "{'a':1}",
      "/* note */ {}",
      "{} // note",
      "01",
      "+1",
      ".5",
      "1.",
      "NaN",
      "Infinity",
      "1e400",
      "-1e400",
      "tru",
      "[",
      "]",
      "\"open",
      "\"\x01\"",              // raw control character in a text
      "\"\xff\"",              // not UTF-8
      "\"\xc3\"",              // cut sequence
      "\"\xc0\xaf\"",          // overlong form
      "\"\xed\xa0\x80\"",      // surrogate written as UTF-8
      "\"\xf4\x90\x80\x80\"",  // above U+10FFFF
      R"("\ud800")",           // lone high surrogate
      R"("\udc00")",           // lone low surrogate
      R"("\ud800\u0041")",     // high surrogate without its pair
      R"("\ud800x")",
      R"("\x41")",  // unknown escape
      R"("\u00G1")",
      "{\"a\" 1}",
      "{1:2}",
      "\x0c{}",      // form feed is not JSON whitespace
      "\xc2\xa0{}",  // nor is a no-break space
  };
  for (const std::string_view text : refused) {
    EXPECT_EQ(parse_json_strict(text), std::nullopt) << '"' << text << '"';
  }
}

TEST(ParseJsonStrict, KeepsTheLastValueOfARepeatedMember) {
  const auto value = parse_json_strict(R"({"v":1,"w":true,"v":"last"})");
  ASSERT_TRUE(value.has_value());
  // The outer parentheses keep the preprocessor from splitting the braced list at its commas into
  // extra macro arguments.
  EXPECT_EQ(*value, (Json{{"v", "last"}, {"w", true}}));
}

// Repeats the opening and closing parts around the inner text: nested(2, "[", "1", "]") gives
// [[1]]. An opening part may hold several brackets, and each of them adds a level.
std::string nested(int depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(ParseJsonStrict, LimitsNestingDepthWithTheOuterValueAsLevelOne) {
  // Holds 400 brackets inside a string within one array. A scan that counted brackets without
  // tracking strings would refuse it at the limit of 2 used below.
  const std::string deep_text_inside = "[\"" + std::string(200, '[') + std::string(200, '{') + "\"]";
  // The default limit lies between 127 and 128 levels. In the mixed rows a repeat opens two
  // levels, so 63 repeats around [] make 127 and pass, while 64 repeats make 128 and fail. A
  // scalar adds no level, hence 1 passes at limit 0 and [] does not. The rows with tens of
  // thousands of brackets must come back as plain refusals, without exhausting the stack.
  const struct {
    std::string text;
    int max_depth;
    bool accepted;
  } cases[] = {
      {nested(127, "[", "", "]"), kMaxJsonDepth, true},
      {nested(128, "[", "", "]"), kMaxJsonDepth, false},
      {nested(127, "{\"a\":", "0", "}"), kMaxJsonDepth, true},
      {nested(128, "{\"a\":", "0", "}"), kMaxJsonDepth, false},
      // Brackets and escaped quotation marks inside member names do not count.
      {nested(63, "[{\"k\\\"[\":", "[]", "}]"), kMaxJsonDepth, true},
      {nested(64, "[{\"k\\\"[\":", "0", "}]"), kMaxJsonDepth, false},
      {nested(3, "[", "1", "]"), 3, true},
      {nested(4, "[", "1", "]"), 3, false},
      {"1", 0, true},
      {"[]", 0, false},
      {deep_text_inside, 2, true},  // brackets inside a text do not nest
      {std::string(60 * 1024, '['), kMaxJsonDepth, false},
      {std::string(60 * 1024, ']'), kMaxJsonDepth, false},
      {nested(30000, "[", "", "]"), kMaxJsonDepth, false},
      {nested(30000, "{\"a\":", "0", "}"), kMaxJsonDepth, false},
  };
  for (const auto& c : cases) {
    // Some texts run to tens of thousands of characters, so a failure prints just the first 80.
    EXPECT_EQ(parse_json_strict(c.text, c.max_depth).has_value(), c.accepted) << c.text.substr(0, 80);
  }
}

TEST(DescribeJson, NamesTheKindAndTheValue) {
  // Scalars are shown with their value, containers just by kind. The double 1.0 keeps its ".0" and
  // so differs from an integer, and strings appear with JSON escapes, so a line break or control
  // character in the value cannot break up the message.
  const struct {
    Json value;
    std::string description;
  } cases[] = {
      {Json(5), "integer `5`"},
      {Json(-3), "integer `-3`"},
      {Json(18446744073709551615u), "integer `18446744073709551615`"},
      {Json(1.5), "floating point `1.5`"},
      {Json(1.0), "floating point `1.0`"},
      {Json("abc"), "string \"abc\""},
      {Json("a\"b\n"), R"(string "a\"b\n")"},
      {Json(true), "boolean `true`"},
      {Json(false), "boolean `false`"},
      {Json(nullptr), "null"},
      {Json::array({1, 2}), "a sequence"},
      {Json::object(), "a map"},
      {Json("\xc3\xa9\x01/"), "string \"\xc3\xa9\\u0001/\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_json(c.value), c.description) << c.value.dump();
  }
}

}  // namespace
}  // namespace quillbeat
