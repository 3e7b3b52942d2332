/*
 * Turns the page's JSON texts into calls, and answers and events into ASCII text for the page.
 * Both decoders check the size before they parse and leave the command and arguments to read_call,
 * while every encoder ends in page_json.
 */
#include "lib/host/bridge.h"

#include <utility>

namespace quillbeat {
namespace {

// JSON text safe to hand to the page: ASCII only, and bytes that are not UTF-8 replaced.
std::string page_json(const OrderedJson& value) {
  // The -1 keeps the text on one line and true escapes non-ASCII characters; without the replace
  // handler, dump throws on bytes that are not UTF-8.
  return value.dump(-1, ' ', true, OrderedJson::error_handler_t::replace);
}

// The call in a parsed text: its command and arguments, or kUnreadableCall.
std::expected<PageCall, std::string> read_call(Json& call) {
  const auto command = call.find("command");
  const auto args = call.find("args");
  // An end iterator must not be dereferenced, so that test precedes is_string. args may be null
  // but must be present.
  if (command == call.end() || !command->is_string() || args == call.end()) {
    return std::unexpected(std::string(kUnreadableCall));
  }
  return PageCall{command->get<std::string>(), std::move(*args)};
}

}  // namespace

std::expected<PageCall, std::string> decode_call(std::string_view text) {
  const auto unreadable = std::unexpected(std::string(kUnreadableCall));
  if (text.size() > kMaxCallBytes) return unreadable;
  auto call = parse_json_strict(text);
  if (!call || !call->is_object()) return unreadable;
  return read_call(*call);
}

std::string encode_answer(const std::expected<OrderedJson, std::string>& answer) {
  OrderedJson envelope = OrderedJson::object();
  envelope["ok"] = answer.has_value();
  if (answer) {
    envelope["value"] = *answer;
  } else {
    envelope["error"] = answer.error();
  }
  return page_json(envelope);
}

std::string event_script(std::string_view event, const OrderedJson& payload) {
  // The payload is encoded twice: {"a":1} becomes the string literal "{\"a\":1}", which the page
  // has to parse.
  return "window.__QUILLBEAT__.__deliver(" + page_json(std::string(event)) + ", " + page_json(page_json(payload)) +
         ");";
}

std::optional<NumberedCall> decode_numbered_call(std::string_view text) {
  if (text.size() > kMaxCallBytes) return std::nullopt;
  auto call = parse_json_strict(text);
  if (!call || !call->is_object()) return std::nullopt;
  const auto id = call->find("id");
  // Numbers such as -1 or 1.5 and the text "1" are refused here.
  if (id == call->end() || !id->is_number_unsigned()) return std::nullopt;
  const auto number = id->get<std::uint64_t>();
  if (number < 1 || number > kMaxCallNumber) return std::nullopt;
  // A bad command still returns its number, so the error can be answered. The number is copied out
  // before read_call moves args from the parsed object.
  return NumberedCall{number, read_call(*call)};
}

std::string numbered_answer(std::uint64_t id, const std::expected<OrderedJson, std::string>& answer) {
  OrderedJson message = OrderedJson::object();
  message["reply"] = id;
  // The answer goes in as text, giving for example
  // {"reply":7,"answer":"{\"ok\":true,\"value\":null}"}.
  message["answer"] = encode_answer(answer);
  return page_json(message);
}

std::string event_message(std::string_view event, const OrderedJson& payload) {
  OrderedJson message = OrderedJson::object();
  message["event"] = std::string(event);
  message["payload"] = page_json(payload);
  return page_json(message);
}

}  // namespace quillbeat
