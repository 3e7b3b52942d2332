#include "core/catalogue/catalogue.h"

#include "core/text/ascii.h"
#include "core/text/base64.h"
#include "core/text/record_reader.h"
#include "core/trust/signed_envelope.h"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_set>

namespace quillbeat {
namespace {

constexpr std::size_t kMaxIdLength = 40;
constexpr std::size_t kMaxNameBytes = 60;
constexpr std::size_t kMaxSummaryBytes = 300;
constexpr std::size_t kMaxBundleStem = 60;
constexpr std::size_t kKeyBytes = 32;
constexpr std::string_view kBundleSuffix = ".app";
constexpr std::string_view kVersionWanted = "an integer from 0 to 4294967295";

constexpr std::string_view kVersionMessage = "The signed list has an unsupported format version.";
constexpr std::string_view kExcludedMessage = "Zephram is not part of this list.";
constexpr std::string_view kRepeatMessage = "The signed list repeats an app.";
constexpr std::string_view kRepeatBundleMessage = "The signed list repeats an app bundle name.";
constexpr std::string_view kEntryMessage = "The signed list has an invalid app entry.";
constexpr std::string_view kBundleMessage = "The signed list has an invalid app bundle name.";
constexpr std::string_view kKeyMessage = "The signed list has an invalid app key.";

// A number too large (or too far below zero) for any 64-bit integer, which the JSON reader can only
// hold as floating point: for a number written without fraction or exponent that is the one way to
// read it, and such a number is out of range before it is of the wrong kind. (Every floating point
// value this large is a whole number, and its canonical form, the bytes that were signed, does not say
// how it was written.)
bool is_beyond_64_bits(const Json& value) {
  if (!value.is_number_float()) return false;
  const double number = value.get<double>();
  return number >= 0x1p64 || number <= -0x1p63;
}

RecordRead read_entry(const Json& value, ToolEntry& entry, std::string& member_at_fault) {
  using enum Presence;
  const std::array<RecordMember, 9> members = {{
      {"id", required, read_into(entry.id)},
      {"name", required, read_into(entry.name)},
      {"summary", required, read_into(entry.summary)},
      {"package_prefix", required, read_into(entry.package_prefix)},
      {"bundle_name", required, read_into(entry.bundle_name)},
      {"manifest_url", required, read_into(entry.manifest_url)},
      {"public_key", required, read_into(entry.public_key)},
      {"enabled", required, read_into(entry.enabled)},
      {"info_url", optional, read_into(entry.info_url)},
  }};
  return read_record(value, members, {.member_at_fault = &member_at_fault});
}

RecordRead read_payload(const Json& payload, Catalogue& catalogue, ReadFault& fault) {
  std::string entry_member;
  const std::array<RecordMember, 3> members = {{
      {"format_version", Presence::required,
       [&](const Json& v) -> RecordRead {
         if (v.is_number_unsigned()) {
           const auto number = v.get<std::uint64_t>();
           if (number > std::numeric_limits<std::uint32_t>::max()) return invalid_value(v, kVersionWanted);
           catalogue.format_version = static_cast<std::uint32_t>(number);
           return {};
         }
         if (v.is_number_integer() || is_beyond_64_bits(v)) return invalid_value(v, kVersionWanted);
         return invalid_type(v, kVersionWanted);
       }},
      {"channel", Presence::required, read_into(catalogue.channel)},
      {"apps", Presence::required,
       [&](const Json& v) -> RecordRead {
         if (!v.is_array()) return invalid_type(v, "a sequence");
         catalogue.apps.reserve(v.size());
         for (const Json& element : v) {
           ToolEntry& entry = catalogue.apps.emplace_back();
           if (RecordRead read = read_entry(element, entry, entry_member); !read) {
             fault.element = catalogue.apps.size() - 1;
             // Its id as written, also when the reading stopped before the id.
             const auto id = element.is_object() ? element.find("id") : element.end();
             if (id != element.end() && id->is_string()) fault.element_id = id->get<std::string>();
             return read;
           }
         }
         return {};
       }},
  }};
  RecordRead read = read_record(payload, members, {.member_at_fault = &fault.member});
  if (fault.element) fault.member = entry_member;
  return read;
}

bool is_key_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_valid_bundle_name(std::string_view text) {
  if (!text.ends_with(kBundleSuffix)) return false;
  const std::string_view stem = text.substr(0, text.size() - kBundleSuffix.size());
  const auto allowed = [](char c) { return is_key_character(c) || c == ' ' || c == '.' || c == '_'; };
  return !stem.empty() && stem.size() <= kMaxBundleStem && stem.front() != '.' && std::ranges::all_of(stem, allowed);
}

// The entry written as compact JSON with its letters lower-cased; the member names are fixed words, so
// in effect this asks whether any text of the entry names the excluded tool in any letter case.
bool names_excluded_tool(const Json& raw_entry) {
  Json entry = raw_entry;
  if (!entry.contains("info_url")) entry["info_url"] = nullptr;
  return ascii_lower(canonical_json(entry)).find("zephram") != std::string::npos;
}

// What the entries before the one being checked have taken: their ids as written, and their bundle
// folders with letter case ignored, since the usual Mac file system takes "Tool.app" and "tool.app" for
// one folder. Disabled entries count too: their folder may hold the tool.
struct EarlierEntries {
  std::unordered_set<std::string> ids;
  std::unordered_set<std::string> bundle_folders;
};

// The first check the entry fails: the sentence and the member it is about.
struct EntryFault {
  std::string_view message;
  std::string_view member;
};

// The member whose text names the excluded tool, read as names_excluded_tool reads the entry. The
// entry holds no member outside its table by now.
std::string_view member_naming_excluded_tool(const Json& raw_entry) {
  for (const std::string_view name : {"id", "name", "summary", "package_prefix", "bundle_name", "manifest_url",
                                      "public_key", "enabled", "info_url"}) {
    const auto value = raw_entry.find(name);
    if (value != raw_entry.end() && ascii_lower(canonical_json(*value)).find("zephram") != std::string::npos) {
      return name;
    }
  }
  return {};
}

std::optional<EntryFault> check_entry(const Json& raw_entry, const ToolEntry& entry, EarlierEntries& earlier) {
  if (names_excluded_tool(raw_entry)) return EntryFault{kExcludedMessage, member_naming_excluded_tool(raw_entry)};
  if (!earlier.ids.insert(entry.id).second) return EntryFault{kRepeatMessage, "id"};
  if (!earlier.bundle_folders.insert(ascii_lower(entry.bundle_name)).second) {
    return EntryFault{kRepeatBundleMessage, "bundle_name"};
  }
  if (!is_valid_key(entry.id)) return EntryFault{kEntryMessage, "id"};
  if (!is_valid_key(entry.package_prefix)) return EntryFault{kEntryMessage, "package_prefix"};
  if (entry.name.empty() || entry.name.size() > kMaxNameBytes) return EntryFault{kEntryMessage, "name"};
  if (entry.summary.size() > kMaxSummaryBytes) return EntryFault{kEntryMessage, "summary"};
  if (!is_valid_bundle_name(entry.bundle_name)) return EntryFault{kBundleMessage, "bundle_name"};
  if (!check_plain_https(entry.manifest_url)) return EntryFault{kNotPlainHttpsMessage, "manifest_url"};
  if (entry.info_url && !check_plain_https(*entry.info_url)) return EntryFault{kNotPlainHttpsMessage, "info_url"};
  const auto key = decode_base64_strict(entry.public_key);
  if (!key || key->size() != kKeyBytes) return EntryFault{kKeyMessage, "public_key"};
  return std::nullopt;
}

}  // namespace

std::expected<Catalogue, ReadFault> read_catalogue_at_fault(const Json& payload, std::string_view channel) {
  Catalogue catalogue;
  ReadFault fault;
  if (RecordRead read = read_payload(payload, catalogue, fault); !read) {
    fault.message = "The signed list has an unsupported format (" + read.error() + ").";
    return std::unexpected(std::move(fault));
  }
  if (catalogue.format_version != 1) {
    return std::unexpected(document_fault(std::string(kVersionMessage), "format_version"));
  }
  if (catalogue.channel != channel) {
    return std::unexpected(document_fault(
        "The signed list is for channel '" + catalogue.channel + "', not '" + std::string(channel) + "'.", "channel"));
  }
  const Json& raw_entries = payload.at("apps");
  EarlierEntries earlier;
  for (std::size_t i = 0; i < catalogue.apps.size(); ++i) {
    if (auto fault_found = check_entry(raw_entries[i], catalogue.apps[i], earlier)) {
      return std::unexpected(
          ReadFault{std::string(fault_found->message), i, catalogue.apps[i].id, std::string(fault_found->member)});
    }
  }
  return catalogue;
}

std::expected<Catalogue, std::string> read_catalogue(const Json& payload, std::string_view channel) {
  auto read = read_catalogue_at_fault(payload, channel);
  if (!read) return std::unexpected(std::move(read.error().message));
  return std::move(*read);
}

bool is_valid_key(std::string_view text) {
  return !text.empty() && text.size() <= kMaxIdLength && std::ranges::all_of(text, is_key_character);
}

}  // namespace quillbeat
