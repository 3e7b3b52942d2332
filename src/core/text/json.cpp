#include "core/text/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace quillbeat {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Whether arrays and objects nest deeper than `max_depth`, counting brackets outside texts in one pass.
// A text that the reader refuses anyway may be measured wrongly; every text it accepts is measured exactly.
bool nesting_exceeds(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_text = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_text) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_text = false;
      }
    } else if (c == '"') {
      in_text = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

bool needs_escape(char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }

// The short escapes where there is one, else \u00xx with lower-case hexadecimal digits.
void write_escape(std::string& out, char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      append_hex_escape(out, static_cast<unsigned char>(c));
  }
}

// Runs of characters that need no escape are copied whole.
void write_text(std::string& out, std::string_view text) {
  out += '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!needs_escape(text[i])) continue;
    out.append(text, start, i - start);
    write_escape(out, text[i]);
    start = i + 1;
  }
  out.append(text, start, text.size() - start);
  out += '"';
}

template <typename Number>
void write_number(std::string& out, Number number) {
  std::array<char, 32> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
  out.append(buffer.data(), end);
}

// The shortest decimal form that reads back to the same double. A whole number keeps a ".0" so that a
// floating point value never writes the same bytes as an integer.
// Values that no JSON text can hold (infinities, not-a-number) are written as null.
void write_float(std::string& out, double number) {
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  const std::size_t start = out.size();
  write_number(out, number);
  if (out.find_first_of(".e", start) == std::string::npos) out += ".0";
}

void write_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [name, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        write_text(out, name);
        out += ':';
        write_value(out, member);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ',';
        first = false;
        write_value(out, element);
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      write_text(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      write_number(out, value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      write_number(out, value.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      write_float(out, value.get<double>());
      return;
    case Json::value_t::null:
    case Json::value_t::binary:
    case Json::value_t::discarded:
      out += "null";
      return;
  }
}

}  // namespace

std::optional<Json> parse_json_strict(std::string_view text, int max_depth) {
  // The reader would skip a byte-order mark and has no depth limit of its own, so both are checked here.
  if (text.starts_with(kByteOrderMark)) return std::nullopt;
  if (nesting_exceeds(text, max_depth)) return std::nullopt;
  // The reader takes a zero byte for the end of the input, so "{}" followed by one and anything at all
  // would pass. No JSON text holds a raw zero byte.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string canonical_json(const Json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

std::string describe_json(const Json& value) {
  std::string out;
  switch (value.type()) {
    case Json::value_t::object:
      return "a map";
    case Json::value_t::array:
      return "a sequence";
    case Json::value_t::string:
      out = "string ";
      write_text(out, value.get_ref<const std::string&>());
      return out;
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return (value.is_number_float() ? "floating point `" : "integer `") + canonical_json(value) + "`";
    case Json::value_t::null:
    case Json::value_t::binary:
    case Json::value_t::discarded:
      return "null";
  }
  return "null";
}

void append_hex_escape(std::string& out, unsigned char byte) {
  constexpr std::string_view kHex = "0123456789abcdef";
  out += "\\u00";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

}  // namespace quillbeat
