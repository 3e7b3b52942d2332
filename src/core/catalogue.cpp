#include "core/catalogue.h"

#include "core/base64.h"
#include "core/signed_envelope.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <span>
#include <unordered_set>

namespace quillbeat {
namespace {

constexpr std::size_t kMaxIdLength = 40;
constexpr std::size_t kMaxNameBytes = 60;
constexpr std::size_t kMaxSummaryBytes = 300;
constexpr std::size_t kMaxBundleStem = 60;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kMaxShownMemberName = 64;
constexpr std::string_view kBundleSuffix = ".app";
constexpr std::string_view kVersionWanted = "an integer from 0 to 4294967295";

constexpr std::string_view kVersionMessage = "The signed list has an unsupported format version.";
constexpr std::string_view kExcludedMessage = "Zephram is not part of this list.";
constexpr std::string_view kRepeatMessage = "The signed list repeats an app.";
constexpr std::string_view kEntryMessage = "The signed list has an invalid app entry.";
constexpr std::string_view kBundleMessage = "The signed list has an invalid app bundle name.";
constexpr std::string_view kKeyMessage = "The signed list has an invalid app key.";

// The reader gives the description of the first problem it meets, which becomes the {detail} of the
// unsupported-format message.
using Read = std::expected<void, std::string>;

std::unexpected<std::string> invalid_type(const Json& found, std::string_view wanted) {
  return std::unexpected("invalid type: " + describe_json(found) + ", expected " + std::string(wanted));
}

// A member name as the person sees it: control characters escaped and long names cut at a character
// boundary, since the name comes from the list and may be anything.
std::string shown_member_name(std::string_view name) {
  std::size_t cut = name.size();
  if (cut > kMaxShownMemberName) {
    cut = kMaxShownMemberName;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  }
  std::string shown;
  for (const char c : name.substr(0, cut)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      constexpr std::string_view kHex = "0123456789abcdef";
      shown += "\\u00";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
    } else {
      shown += c;
    }
  }
  if (cut < name.size()) shown += "\xE2\x80\xA6";
  return shown;
}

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

// One member of a record: its name, whether it must be there, and how its value is read.
struct Member {
  std::string_view name;
  bool required;
  std::function<Read(const Json&)> read;
};

// Reads an object member by member in the order of their names (the canonical order), then reports
// the first required member that was not there, in the order of `members`.
Read read_record(const Json& value, std::span<const Member> members) {
  if (!value.is_object()) return invalid_type(value, "a map");
  std::vector<bool> seen(members.size(), false);
  for (const auto& [name, member_value] : value.items()) {
    const auto found = std::ranges::find(members, std::string_view(name), &Member::name);
    if (found == members.end()) {
      std::string detail = "unknown field `" + shown_member_name(name) + "`, expected one of ";
      for (const Member& member : members) {
        if (&member != &members.front()) detail += ", ";
        detail += "`" + std::string(member.name) + "`";
      }
      return std::unexpected(std::move(detail));
    }
    seen[static_cast<std::size_t>(found - members.begin())] = true;
    if (Read read = found->read(member_value); !read) return read;
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].required && !seen[i]) return std::unexpected("missing field `" + std::string(members[i].name) + "`");
  }
  return {};
}

Read read_text(const Json& value, std::string& out) {
  if (!value.is_string()) return invalid_type(value, "a string");
  out = value.get_ref<const std::string&>();
  return {};
}

Read read_entry(const Json& value, AppEntry& entry) {
  const std::array<Member, 9> members = {{
      {"id", true, [&](const Json& v) { return read_text(v, entry.id); }},
      {"name", true, [&](const Json& v) { return read_text(v, entry.name); }},
      {"summary", true, [&](const Json& v) { return read_text(v, entry.summary); }},
      {"package_prefix", true, [&](const Json& v) { return read_text(v, entry.package_prefix); }},
      {"bundle_name", true, [&](const Json& v) { return read_text(v, entry.bundle_name); }},
      {"manifest_url", true, [&](const Json& v) { return read_text(v, entry.manifest_url); }},
      {"public_key", true, [&](const Json& v) { return read_text(v, entry.public_key); }},
      {"enabled", true,
       [&](const Json& v) -> Read {
         if (!v.is_boolean()) return invalid_type(v, "a boolean");
         entry.enabled = v.get<bool>();
         return {};
       }},
      {"info_url", false,
       [&](const Json& v) -> Read {
         if (v.is_null()) return {};
         if (!v.is_string()) return invalid_type(v, "a string or null");
         entry.info_url = v.get<std::string>();
         return {};
       }},
  }};
  return read_record(value, members);
}

Read read_payload(const Json& payload, Catalogue& catalogue) {
  const std::array<Member, 3> members = {{
      {"format_version", true,
       [&](const Json& v) -> Read {
         if (v.is_number_unsigned()) {
           const auto number = v.get<std::uint64_t>();
           if (number > std::numeric_limits<std::uint32_t>::max()) {
             return std::unexpected("invalid value: " + describe_json(v) + ", expected " + std::string(kVersionWanted));
           }
           catalogue.format_version = static_cast<std::uint32_t>(number);
           return {};
         }
         if (v.is_number_integer() || is_beyond_64_bits(v)) {
           return std::unexpected("invalid value: " + describe_json(v) + ", expected " + std::string(kVersionWanted));
         }
         return invalid_type(v, kVersionWanted);
       }},
      {"channel", true, [&](const Json& v) { return read_text(v, catalogue.channel); }},
      {"apps", true,
       [&](const Json& v) -> Read {
         if (!v.is_array()) return invalid_type(v, "a sequence");
         catalogue.apps.reserve(v.size());
         for (const Json& element : v) {
           AppEntry& entry = catalogue.apps.emplace_back();
           if (Read read = read_entry(element, entry); !read) return read;
         }
         return {};
       }},
  }};
  return read_record(payload, members);
}

bool is_key_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_valid_key(std::string_view text) {
  return !text.empty() && text.size() <= kMaxIdLength && std::ranges::all_of(text, is_key_character);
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
  std::string text = canonical_json(entry);
  std::ranges::transform(text, text.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text.find("zephram") != std::string::npos;
}

std::expected<void, std::string> check_entry(const Json& raw_entry, const AppEntry& entry,
                                             std::unordered_set<std::string>& earlier_ids) {
  if (names_excluded_tool(raw_entry)) return std::unexpected(std::string(kExcludedMessage));
  if (!earlier_ids.insert(entry.id).second) return std::unexpected(std::string(kRepeatMessage));
  if (!is_valid_key(entry.id) || !is_valid_key(entry.package_prefix) || entry.name.empty() ||
      entry.name.size() > kMaxNameBytes || entry.summary.size() > kMaxSummaryBytes) {
    return std::unexpected(std::string(kEntryMessage));
  }
  if (!is_valid_bundle_name(entry.bundle_name)) return std::unexpected(std::string(kBundleMessage));
  if (auto plain = check_plain_https(entry.manifest_url); !plain) return plain;
  if (entry.info_url) {
    if (auto plain = check_plain_https(*entry.info_url); !plain) return plain;
  }
  const auto key = decode_base64_strict(entry.public_key);
  if (!key || key->size() != kKeyBytes) return std::unexpected(std::string(kKeyMessage));
  return {};
}

}  // namespace

std::expected<Catalogue, std::string> read_catalogue(const Json& payload, std::string_view channel) {
  Catalogue catalogue;
  if (Read read = read_payload(payload, catalogue); !read) {
    return std::unexpected("The signed list has an unsupported format (" + read.error() + ").");
  }
  if (catalogue.format_version != 1) return std::unexpected(std::string(kVersionMessage));
  if (catalogue.channel != channel) {
    return std::unexpected("The signed list is for channel '" + catalogue.channel + "', not '" + std::string(channel) +
                           "'.");
  }
  const Json& raw_entries = payload.at("apps");
  std::unordered_set<std::string> earlier_ids;
  for (std::size_t i = 0; i < catalogue.apps.size(); ++i) {
    if (auto checked = check_entry(raw_entries[i], catalogue.apps[i], earlier_ids); !checked) {
      return std::unexpected(checked.error());
    }
  }
  return catalogue;
}

}  // namespace quillbeat
