/*
 * Checks that arbitrary bytes come out as valid UTF-8: well-formed sequences unchanged, ill-formed
 * ones replaced by U+FFFD. The table walks the edges of the encoding, and every result is fed
 * through the function a second time to show that its output is stable.
 */
#include "core/text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quillbeat {
namespace {

// U+FFFD, which stands for each maximal invalid subpart.
const std::string kR = "\xEF\xBF\xBD";

TEST(ToValidUtf8, KeepsValidSequencesAndReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string text;
  };
  // A truncated sequence gives one replacement for all its bytes, as with E2 82. In ED A0 80 the
  // A0 cannot follow ED, so the three bytes are replaced one by one. The mixed row splits into F1
  // 80 80, E1 80 and C2, giving three replacements before the b. Literals are broken after some
  // escapes because a following letter such as b would be read as another hex digit.
  const Case cases[] = {
      {"nothing", "", ""},
      {"ASCII, a NUL byte included", std::string("tool\0name", 9), std::string("tool\0name", 9)},
      {"two bytes, the lowest", "\xC2\x80", "\xC2\x80"},
      {"two bytes", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"three bytes, the lowest", "\xE0\xA0\x80", "\xE0\xA0\x80"},
      {"three bytes", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"last before the surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"first after the surrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
      {"four bytes, the lowest", "\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
      {"four bytes", "\xF0\x9D\x84\x9E", "\xF0\x9D\x84\x9E"},
      {"U+10FFFF, the highest", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"a stray continuation byte",
       "a\x80"
       "b",
       "a" + kR + "b"},
      {"two stray continuation bytes", "\x80\xBF", kR + kR},
      {"C0 and C1 never lead", "\xC0\xAF\xC1\xBF", kR + kR + kR + kR},
      {"an overlong three-byte form", "\xE0\x80\xAF", kR + kR + kR},
      {"an overlong four-byte form", "\xF0\x80\x80\xAF", kR + kR + kR + kR},
      {"a high surrogate", "\xED\xA0\x80", kR + kR + kR},
      {"a low surrogate", "\xED\xBF\xBF", kR + kR + kR},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kR + kR + kR + kR},
      {"F5 never leads", "\xF5\x80\x80\x80", kR + kR + kR + kR},
      {"FE and FF never appear", "\xFE\xFF", kR + kR},
      {"a two-byte sequence cut at the end", "a\xC3", "a" + kR},
      {"a three-byte sequence cut at the end", "\xE2\x82", kR},
      {"a four-byte sequence cut at the end", "\xF0\x9D\x84", kR},
      {"a sequence cut by ASCII",
       "\xE2\x82"
       "a",
       kR + "a"},
      {"a sequence cut by a new lead", "\xE2\x82\xC3\xA9", kR + "\xC3\xA9"},
      {"the mixed row of the Unicode recommendation",
       "a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       "a" + kR + kR + kR + "b" + kR + "c" + kR + kR + "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = to_valid_utf8(c.bytes);
    EXPECT_EQ(text, c.text);
    // The replacement character is itself valid UTF-8, so a second pass must find nothing to
    // replace.
    EXPECT_EQ(to_valid_utf8(text), text) << "what comes out is valid and stays as it is";
  }
}

}  // namespace
}  // namespace quillbeat
