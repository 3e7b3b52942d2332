/*
 * Pins how the length values of one answer are read: no value at all means no length, repeated
 * values must agree, and anything but plain digits between optional blanks is a fault.
 */
#include "core/net/answer_head.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace quillbeat {
namespace {

TEST(AnnouncedLength, IsOneAndTheSameNumberOrAFault) {
  using Want = std::expected<std::optional<std::uint64_t>, HeadFault>;
  const Want not_http = std::unexpected(HeadFault::kNotHttp);
  const struct {
    // An empty list gives no length, but a list holding an empty string is a fault.
    // 10000000000000000000 would still fit in 64 bits and is refused all the same.
    std::vector<std::string_view> values;
    Want want;
  } cases[] = {
      {{}, std::nullopt},
      {{"5"}, 5},
      {{" 65536\t"}, 65536},
      {{"0"}, 0},
      {{"5", "5"}, 5},
      {{"9999999999999999999"}, 9999999999999999999u},
      {{"5", "6"}, not_http},
      {{"abc"}, not_http},
      {{""}, not_http},
      {{"  "}, not_http},
      {{"-1"}, not_http},
      {{"+5"}, not_http},
      {{"5 5"}, not_http},
      {{"0x10"}, not_http},
      {{"10000000000000000000"}, not_http},
      {{"5", "abc"}, not_http},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(announced_length(c.values), c.want) << (c.values.empty() ? "none" : c.values.front());
  }
}

}  // namespace
}  // namespace quillbeat
