// The bridge's texts without a window: reading a call as bridge.js sends it, writing the answer it
// reads, and the script that hands an event to the page.
#include "lib/host/bridge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quillbeat {
namespace {

// A call of exactly `size` bytes: {"command":"get_state","args":{"blob":"xx…"}}.
std::string call_of_size(std::size_t size) {
  // The frame around the blob takes 39 + 3 = 42 bytes, so a size of 100 gets 58 letters x. A size
  // under 42 would wrap the unsigned subtraction round to a huge count, so callers must ask for at
  // least 42.
  const std::string head = R"({"command":"get_state","args":{"blob":")";
  const std::string tail = R"("}})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

struct ReadCall {
  std::string text;
  std::string command;
  std::string args;  // compact JSON
};

TEST(Bridge, ReadsTheCommandAndItsArgumentsWhateverTheyAre) {
  const ReadCall cases[] = {
      {R"({"command":"get_state","args":{}})", "get_state", "{}"},
      {R"({"command":"install","args":{"ids":["vantor","mellic"]}})", "install", R"({"ids":["vantor","mellic"]})"},
      {R"( {"args":{"id":"vantor"},"command":"app_info","extra":1} )", "app_info", R"({"id":"vantor"})"},
      {R"({"command":"","args":null})", "", "null"},
      {R"({"command":"Get_State","args":[1,"two"]})", "Get_State", R"([1,"two"])"},
      {R"({"command":"nope \u00fc","args":5})", "nope \xc3\xbc", "5"},
  };
  for (const auto& [text, command, args] : cases) {
    const auto call = decode_call(text);
    // A refusal ends the test here, because the lines below dereference the result.
    ASSERT_TRUE(call) << text;
    EXPECT_EQ(call->command, command) << text;
    EXPECT_EQ(call->args.dump(), args) << text;
  }
}

// A call without args is refused although args of null is read in the test above: the member has
// to be there. Text after the object and a comma before its closing brace are refused too, so the
// whole text must be one strict JSON value.
TEST(Bridge, RefusesWhatBridgeJsDoesNotSend) {
  const std::string refused[] = {
      "",
      "not json",
      R"("a string")",
      R"(["get_state",{}])",
      R"({"command":"get_state"})",
      R"({"args":{}})",
      R"({"command":5,"args":{}})",
      R"({"command":null,"args":{}})",
      R"({"command":"get_state","args":{}} trailing)",
      R"({"command":"get_state","args":{},})",
      "{\"command\":\"get_\xff\",\"args\":{}}",
      R"({"command":"get_\ud800","args":{}})",
      std::string(200, '[') + std::string(200, ']'),
  };
  for (const std::string& text : refused) {
    const auto call = decode_call(text);
    ASSERT_FALSE(call) << text;
    // The wording is spelled out here, so changing it fails this test; the tests that compare with
    // kUnreadableCall would follow the change.
    EXPECT_EQ(call.error(), "The page sent a call that cannot be read.") << text;
  }
}

TEST(Bridge, ReadsCallsUpToFourMebibytes) {
  // The cases below are built from the constant and would move with it; this line pins the limit
  // at 4,194,304 bytes.
  EXPECT_EQ(kMaxCallBytes, 4u * 1024 * 1024);
  const struct {
    std::size_t size;
    bool read;
  } cases[] = {
      {kMaxCallBytes - 1, true}, {kMaxCallBytes, true}, {kMaxCallBytes + 1, false}, {3 * kMaxCallBytes, false}};
  for (const auto& [size, read] : cases) {
    const std::string text = call_of_size(size);
    // Checks the helper's arithmetic first, since a text one byte off would test the wrong side of
    // the limit.
    ASSERT_EQ(text.size(), size);
    const auto call = decode_call(text);
    EXPECT_EQ(call.has_value(), read) << size;
    if (!read) {
      EXPECT_EQ(call.error(), kUnreadableCall) << size;
    }
  }
}

// The side of the expected that is filled picks the form: a value gives ok true with a value
// member, an error gives ok false with an error member.
struct WrittenAnswer {
  std::expected<OrderedJson, std::string> answer;
  std::string text;
};

TEST(Bridge, WritesAnswersAsAsciiJsonWithTheMembersInTheProgramsOrder) {
  // zeta goes in before alpha so that a writer that sorts its members would fail the second case.
  OrderedJson ordered = OrderedJson::object();
  ordered["zeta"] = 1;
  ordered["alpha"] = "ü";
  // A null value is still written as a member, and an empty error still has ok false, so the page
  // can tell failure without looking at the text. The byte \xff is replaced by U+FFFD instead of
  // making the writing fail, and U+2028 is escaped like other characters outside ASCII.
  const WrittenAnswer cases[] = {
      {OrderedJson(nullptr), R"({"ok":true,"value":null})"},
      {ordered, R"({"ok":true,"value":{"zeta":1,"alpha":"\u00fc"}})"},
      {OrderedJson::array({"vantor", 2, true}), R"({"ok":true,"value":["vantor",2,true]})"},
      {OrderedJson("bad \xff byte"), R"({"ok":true,"value":"bad \ufffd byte"})"},
      {std::unexpected(std::string("Command nope not found")), R"({"ok":false,"error":"Command nope not found"})"},
      {std::unexpected(std::string("Line\n\"quoted\" \xe2\x80\xa8")),
       R"({"ok":false,"error":"Line\n\"quoted\" \u2028"})"},
      {std::unexpected(std::string()), R"({"ok":false,"error":""})"},
  };
  for (const auto& [answer, text] : cases) EXPECT_EQ(encode_answer(answer), text);
}

struct EventCase {
  std::string event;
  OrderedJson payload;
  std::string script;
};

TEST(Bridge, HandsEventsToThePageAsEscapedStringLiterals) {
  const EventCase cases[] = {
      {"install-result", OrderedJson::parse(R"({"id":"vantor","ok":false})"),
       R"(window.__QUILLBEAT__.__deliver("install-result", "{\"id\":\"vantor\",\"ok\":false}");)"},
      {"install-phase", OrderedJson("</script>\xe2\x80\xa8\")"),
       R"(window.__QUILLBEAT__.__deliver("install-phase", "\"</script>\\u2028\\\")\"");)"},
      {"x\");alert(1);(\"", OrderedJson(nullptr), R"(window.__QUILLBEAT__.__deliver("x\");alert(1);(\"", "null");)"},
      {"bad\xff", OrderedJson("\xff"), R"(window.__QUILLBEAT__.__deliver("bad\ufffd", "\"\\ufffd\"");)"},
  };
  for (const auto& [event, payload, script] : cases) EXPECT_EQ(event_script(event, payload), script) << event;
}

// An empty number means that decode_numbered_call gives no result at all, not even a refusal.
struct NumberCase {
  std::string text;
  std::optional<std::uint64_t> number;
};

// The number must be a JSON integer from 1 to kMaxCallNumber, which is 2^53 - 1; 0, the next
// integer 2^53, -1, 1.5 and the string "1" are turned down. Its place among the members does not
// matter.
TEST(Bridge, ReadsTheCallNumberAndTheCallBridgeJsSendsOverAChannelWithoutRepliesInOneParse) {
  const NumberCase cases[] = {
      {R"({"id":1,"command":"get_state","args":{}})", 1},
      {R"({"command":"get_state","args":{},"id":9007199254740991})", kMaxCallNumber},
      {R"({"id":0,"command":"get_state","args":{}})", std::nullopt},
      {R"({"id":9007199254740992,"command":"get_state","args":{}})", std::nullopt},
      {R"({"id":-1,"command":"get_state","args":{}})", std::nullopt},
      {R"({"id":1.5,"command":"get_state","args":{}})", std::nullopt},
      {R"({"id":"1","command":"get_state","args":{}})", std::nullopt},
      {R"({"command":"get_state","args":{}})", std::nullopt},
      {R"([1])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& [text, number] : cases) {
    const auto numbered = decode_numbered_call(text);
    // Turning the result into an optional number lets one comparison cover both a wrong number and
    // a missing one.
    EXPECT_EQ(numbered ? std::optional(numbered->id) : std::nullopt, number) << text;
    // The call beside the number is read exactly as decode_call reads it.
    if (numbered) {
      const auto call = decode_call(text);
      ASSERT_TRUE(call && numbered->call) << text;
      EXPECT_EQ(numbered->call->command, call->command);
      EXPECT_EQ(numbered->call->args, call->args);
    }
  }
  // The number travels beside a call that is itself unreadable: the page still gets its refusal.
  const std::string unreadable = R"({"id":7,"command":5,"args":{}})";
  // Failure has two layers: the outer result is empty when there is no usable number, while the
  // inner call holds the error when only the call is bad. Here the outer one stands, with 7, and
  // the inner one is refused.
  const auto refused = decode_numbered_call(unreadable);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->id, 7u);
  ASSERT_FALSE(refused->call);
  EXPECT_EQ(refused->call.error(), kUnreadableCall);
  EXPECT_FALSE(decode_call(unreadable));
  std::string too_long = call_of_size(kMaxCallBytes + 1);
  // Inserted just after the opening brace, the 7 characters keep the JSON valid with a good
  // number. The text is still over the limit, so the outer result is empty and the number is not
  // reported.
  too_long.insert(1, R"("id":3,)");
  EXPECT_FALSE(decode_numbered_call(too_long));
}

TEST(Bridge, PostsNumberedAnswersAndEventsAsMessagesCarryingTheBridgesTexts) {
  OrderedJson ordered = OrderedJson::object();
  ordered["zeta"] = 1;
  ordered["alpha"] = "\xc3\xbc";
  EXPECT_EQ(numbered_answer(3, ordered),
            R"({"reply":3,"answer":"{\"ok\":true,\"value\":{\"zeta\":1,\"alpha\":\"\\u00fc\"}}"})");
  EXPECT_EQ(numbered_answer(kMaxCallNumber, std::unexpected(std::string("Command nope not found"))),
            R"({"reply":9007199254740991,"answer":"{\"ok\":false,\"error\":\"Command nope not found\"}"})");
  // The type is written out because both items of the braced list must have the same type.
  for (const std::uint64_t id : {std::uint64_t{1}, kMaxCallNumber}) {
    const auto message = parse_json_strict(numbered_answer(id, ordered));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->at("reply").get<std::uint64_t>(), id);
    // Unpacking the message must give back exactly the text encode_answer writes, so both kinds of
    // channel hand the page the same answer.
    EXPECT_EQ(message->at("answer").get<std::string>(), encode_answer(ordered));
  }
  EXPECT_EQ(event_message("install-result", OrderedJson::parse(R"({"id":"vantor","ok":false})")),
            R"({"event":"install-result","payload":"{\"id\":\"vantor\",\"ok\":false}"})");
  EXPECT_EQ(event_message("bad\xff", OrderedJson("</script>\xe2\x80\xa8")),
            R"({"event":"bad\ufffd","payload":"\"</script>\\u2028\""})");
}

}  // namespace
}  // namespace quillbeat
