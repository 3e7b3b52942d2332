/*
 * Turns the page's call text into a command name with its arguments, and turns answers and events
 * into text the page can take. Answers and events both go through page_json, so they are escaped
 * alike.
 */
#include "lib/bridge.h"

#include <utility>

namespace quillbeat {
namespace {

// JSON text safe to hand to the page: ASCII only, and bytes that are not UTF-8 replaced.
std::string page_json(const OrderedJson& value) {
  return value.dump(-1, ' ', true, OrderedJson::error_handler_t::replace);
}

}  // namespace

std::expected<PageCall, std::string> decode_call(std::string_view text) {
  const auto unreadable = std::unexpected(std::string(kUnreadableCall));
  if (text.size() > kMaxCallBytes) return unreadable;
  auto call = parse_json_strict(text);
  if (!call || !call->is_object()) return unreadable;
  const auto command = call->find("command");
  const auto args = call->find("args");
  if (command == call->end() || !command->is_string() || args == call->end()) return unreadable;
  return PageCall{command->get<std::string>(), std::move(*args)};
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
  // The payload is encoded twice: first to JSON text, then that text as a string literal. {"n":1}
  // is written as "{\"n\":1}", so the script passes a string and not an object.
  return "window.__QUILLBEAT__.__deliver(" + page_json(std::string(event)) + ", " + page_json(page_json(payload)) +
         ");";
}

}  // namespace quillbeat
