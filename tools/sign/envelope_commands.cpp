#include "commands.h"
#include "key_diagnosis.h"
#include "payload_check.h"

#include "core/catalogue/details.h"
#include "core/catalogue/manifest.h"
#include "core/text/base64.h"
#include "core/text/json.h"
#include "core/trust/signed_envelope.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

namespace quillbeat::sign {
namespace {

// An absent argument becomes nullopt, which read_input takes as standard input.
std::optional<std::string_view> optional_argument(Arguments arguments, std::size_t index) {
  if (index < arguments.size()) return arguments[index];
  return std::nullopt;
}

// Where the JSON reader first gave up on a text: the byte offset and, for a number too large for it,
// that number. Every other event is taken as it comes.
struct FirstFault : nlohmann::json_sax<Json> {
  std::optional<std::size_t> offset;
  std::string number;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& error) override {
    // The position is just past the token read last: a syntax error's byte is its last one, a number's
    // text ends there.
    const bool overflow = dynamic_cast<const nlohmann::detail::out_of_range*>(&error) != nullptr;
    if (overflow) number = last_token;
    offset = overflow ? position - std::min(position, last_token.size()) : (position == 0 ? 0 : position - 1);
    return false;
  }
};

// Where a text first breaks the JSON syntax, as "; the first error is at line L, column C" (columns
// counted in bytes from 1), or for a number no double holds "; the number N at line L, column C is too
// large"; nothing when the syntax is sound (the text broke another rule).
std::string syntax_error_place(const std::string& text) {
  if (text.starts_with("\xef\xbb\xbf")) return {};
  FirstFault fault;
  if (Json::sax_parse(text, &fault) || !fault.offset) return {};
  const std::size_t at = std::min(*fault.offset, text.size());
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
  const std::size_t line_start = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
  const std::size_t column = line_start == std::string::npos ? at + 1 : at - line_start;
  const std::string place = "line " + std::to_string(line) + ", column " + std::to_string(column);
  if (!fault.number.empty()) return "; the number " + fault.number + " at " + place + " is too large";
  return "; the first error is at " + place;
}

// Reads a JSON text that may be nested `max_depth` deep, or a message naming the input.
std::expected<Json, std::string> read_json_input(std::optional<std::string_view> path, int max_depth) {
  const auto text = read_input(path, kInputLimit);
  if (!text) return std::unexpected(text.error());
  if (text->size() > kInputLimit) return std::unexpected(input_name(path) + " is larger than 4 MiB");
  auto value = parse_json_strict(*text, max_depth);
  if (!value) {
    return std::unexpected(input_name(path) + " is not one JSON text (UTF-8 without a byte-order mark, nothing " +
                           "after the value, nested at most " + std::to_string(max_depth) + " deep)" +
                           syntax_error_place(*text));
  }
  return std::move(*value);
}

std::expected<std::string, std::string> signature_text(EVP_PKEY* key, std::string_view message) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::array<std::uint8_t, 64> signature{};
  std::size_t length = signature.size();
  // Ed25519 takes no separate digest, hence the null digest argument, and signs the whole message
  // in a single call. The length goes in as the room available and comes back as the bytes
  // written, so it is compared with 64 afterwards.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      length != signature.size()) {
    return std::unexpected("cannot sign with the key");
  }
  return encode_base64(signature);
}

// Takes "--list LIST" out of `arguments`, wherever it stands: the other words and the list's file, or
// nothing for a second one or one without its file (a usage error).
std::optional<std::pair<std::vector<std::string_view>, std::optional<std::string_view>>> take_list(
    Arguments arguments) {
  std::vector<std::string_view> rest;
  std::optional<std::string_view> list;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != "--list") {
      rest.push_back(arguments[i]);
      continue;
    }
    if (list || i + 1 >= arguments.size() || arguments[i + 1].empty()) return std::nullopt;
    list = arguments[++i];
  }
  return std::pair{std::move(rest), list};
}

// A JSON text shown as such, so that nothing in it reaches the terminal raw.
std::string quoted(const Json& value) { return value.dump(-1, ' ', true, Json::error_handler_t::replace); }

// For an envelope the program could not open with the key given: what its payload reads as, when it is a
// manifest or a tool's details, since the sentence speaks of a list whatever the envelope held, and which
// key that document opens with in the program.
std::optional<std::string> document_line(std::string_view body, std::optional<std::string_view> path) {
  const auto envelope = parse_json_strict(body);
  if (!envelope || !envelope->is_object()) return std::nullopt;
  const auto payload = envelope->find("payload");
  if (payload == envelope->end()) return std::nullopt;
  const auto member = [&](const char* name) {
    const auto found = payload->find(name);
    return found != payload->end() && found->is_string() ? " " + std::string(name) + " " + quoted(*found)
                                                         : std::string();
  };
  const std::string is = input_name(path) + " holds ";
  switch (document_kind(*payload)) {
    case DocumentKind::kManifest:
      return is + "a manifest" + (member("version").empty() ? "" : " (" + member("version").substr(1) + ")") +
             ", not a signed list; the program opens a manifest with its tool's public_key in the list and, " +
             "when that fails, says \"" + std::string(kManifestRefusedMessage) + "\"";
    case DocumentKind::kDetails:
      return is + "a tool's details" + (member("app_id").empty() ? "" : " (" + member("app_id").substr(1) + ")") +
             ", not a signed list; the program opens details with the list key and, when that fails, says \"" +
             std::string(kDetailsRefusedMessage) + "\"";
    case DocumentKind::kList:
    case DocumentKind::kOther:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

int run_sign(Arguments given) {
  const auto taken = take_output(given);
  if (!taken) return kExitUsage;
  const Arguments arguments(taken->first);
  if (arguments.empty() || arguments.size() > 2) return kExitUsage;
  const auto key = load_private_key(arguments[0]);
  if (!key) return fail(key.error());
  // The envelope object is the first level of the signed body, so the payload may nest one level less.
  const auto payload = read_json_input(optional_argument(arguments, 1), kMaxJsonDepth - 1);
  if (!payload) return fail(payload.error());
  if (const std::vector<std::string> refusal = program_refusal(*payload); !refusal.empty()) {
    for (const std::string& line : refusal) complain(line);
    return fail("nothing was signed: the program would refuse this payload");
  }
  const std::string canonical = canonical_json(*payload);
  const auto signature = signature_text(key->get(), canonical);
  if (!signature) return fail(signature.error());
  const std::string line = "{\"payload\":" + canonical + ",\"signature\":\"" + *signature + "\"}\n";
  if (line.size() > kSignedBodyLimit) {
    return fail("the envelope would be " + std::to_string(line.size()) + " bytes with its line break; the program " +
                "opens at most " + std::to_string(kSignedBodyLimit));
  }
  if (const auto written = write_output(taken->second, line); !written) return fail(written.error());
  return kExitSuccess;
}

int run_verify(Arguments given) {
  const auto taken = take_list(given);
  if (!taken) return kExitUsage;
  const Arguments arguments(taken->first);
  if (arguments.empty() || arguments.size() > 2) return kExitUsage;
  // One byte over the limit is enough for open_signed to give its size message.
  const auto body = read_input(optional_argument(arguments, 1), kSignedBodyLimit);
  if (!body) return fail(body.error());
  // The list at hand names the maker's other keys, read without verifying it: only for naming them.
  std::vector<NamedKey> others;
  if (taken->second) {
    const auto list = read_input(taken->second, kSignedBodyLimit);
    if (!list) return fail(list.error());
    if (list->size() > kSignedBodyLimit) return fail(input_name(taken->second) + " is larger than the program opens");
    others = list_entry_keys(*list);
    if (others.empty()) return fail(input_name(taken->second) + " is no signed list naming its tools' keys");
  }
  const auto payload = open_signed(*body, arguments[0]);
  if (!payload) {
    complain(payload.error());
    if (payload.error() == kInvalidListMessage) {
      if (auto line = document_line(*body, optional_argument(arguments, 1))) complain(*line);
    }
    // A likely slip: the key file's name in place of the key text it holds.
    std::error_code error;
    if (payload.error() == kKeyTextMessage && std::filesystem::is_regular_file(std::string(arguments[0]), error)) {
      const std::string name(arguments[0].substr(0, 200));
      complain("the key is the Base64 text itself; " + name + " is a file, so give what it holds: \"$(cat " + name +
               ")\"");
    }
    const NamedKey key{"the key", std::string(arguments[0])};
    if (auto line = key_fault(key)) complain(*line);
    if (auto line = signature_failure_among(*body, key, others, std::nullopt)) complain(*line);
    return kExitFailure;
  }
  std::cout << canonical_json(*payload) << '\n';
  return kExitSuccess;
}

int run_canonical(Arguments arguments) {
  if (arguments.size() > 1) return kExitUsage;
  // No envelope surrounds this value, so it may use the full depth, one level more than a payload
  // to be signed.
  const auto value = read_json_input(optional_argument(arguments, 0), kMaxJsonDepth);
  if (!value) return fail(value.error());
  std::cout << canonical_json(*value) << '\n';
  return kExitSuccess;
}

}  // namespace quillbeat::sign
