// Arbitrary payloads through read_catalogue, for the channel "stable". Whatever it accepts keeps every
// rule of the list; whatever it refuses is one sentence ending in a full stop that the page can be sent
// (valid UTF-8), however hostile the member names and values were.
#include "core/catalogue/catalogue.h"
#include "core/text/base64.h"
#include "core/text/json.h"
#include "core/trust/signed_envelope.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

bool is_key_text(std::string_view text) {
  if (text.empty() || text.size() > 40) return false;
  for (const char c : text) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed) return false;
  }
  return true;
}

void check_accepted(const quillbeat::Catalogue& catalogue) {
  require(catalogue.format_version == 1 && catalogue.channel == "stable");
  for (const quillbeat::ToolEntry& entry : catalogue.apps) {
    require(is_key_text(entry.id) && is_key_text(entry.package_prefix));
    require(!entry.name.empty() && entry.name.size() <= 60 && entry.summary.size() <= 300);
    require(entry.bundle_name.ends_with(".app") && entry.bundle_name.size() > 4 && entry.bundle_name.size() <= 64 &&
            entry.bundle_name.front() != '.');
    require(quillbeat::check_plain_https(entry.manifest_url).has_value());
    require(!entry.info_url || quillbeat::check_plain_https(*entry.info_url).has_value());
    const auto key = quillbeat::decode_base64_strict(entry.public_key);
    require(key && key->size() == 32);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto payload = quillbeat::parse_json_strict(text);
  if (!payload) return 0;
  const auto catalogue = quillbeat::read_catalogue(*payload, "stable");
  if (catalogue) {
    check_accepted(*catalogue);
    return 0;
  }
  const std::string& message = catalogue.error();
  require(!message.empty() && message.back() == '.');
  // The reader of the page's answers refuses broken UTF-8 by throwing; here that ends the run.
  static_cast<void>(quillbeat::OrderedJson(message).dump());
  return 0;
}
