/*
 * Reads a JSON object into caller-owned variables, driven by a table of members that each carry a
 * name, a presence and a read function. The read_into overloads build those functions, and
 * read_record looks up each member of the object in the table, runs its function and then checks
 * that the required ones were present. The first fault ends the read with a message, and the name
 * of the member at fault is stored too if the caller gave a place for it.
 */
#include "core/text/record_reader.h"

#include <algorithm>
#include <vector>

namespace quillbeat {
namespace {

constexpr std::size_t kMaxShownMemberName = 64;

// A member name as the person sees it: control characters escaped and long names cut at a character
// boundary, since the name comes from the document and may be anything.
std::string shown_member_name(std::string_view name) {
  // The cut is made on the raw bytes before escaping, so an escape is never split, though the
  // shown text may grow past the limit. If byte 64 continues a character begun at byte 63, the cut
  // moves back to 63 and that character is dropped whole.
  std::size_t cut = name.size();
  if (cut > kMaxShownMemberName) {
    cut = kMaxShownMemberName;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  }
  std::string shown;
  for (const char c : name.substr(0, cut)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      append_hex_escape(shown, byte);
    } else {
      shown += c;
    }
  }
  if (cut < name.size()) shown += "\xE2\x80\xA6";
  return shown;
}

std::string unknown_member(std::string_view name, std::span<const RecordMember> members) {
  std::string detail = "unknown field `" + shown_member_name(name) + "`, expected one of ";
  for (const RecordMember& member : members) {
    if (&member != &members.front()) detail += ", ";
    detail += "`" + std::string(member.name) + "`";
  }
  return detail;
}

}  // namespace

RecordRead read_record(const Json& value, std::span<const RecordMember> members, const RecordRules& rules) {
  if (!value.is_object()) return invalid_type(value, rules.record);
  // Runs parallel to the member table: seen[i] belongs to members[i].
  std::vector<bool> seen(members.size(), false);
  for (const auto& [name, member_value] : value.items()) {
    const auto found = std::ranges::find(members, std::string_view(name), &RecordMember::name);
    if (found == members.end()) {
      if (rules.others == OtherMembers::ignored) continue;
      if (rules.member_at_fault) *rules.member_at_fault = shown_member_name(name);
      return std::unexpected(unknown_member(name, members));
    }
    seen[static_cast<std::size_t>(found - members.begin())] = true;
    // Each value is stored as soon as it is read, so after a fault the targets of members read
    // earlier have already changed.
    if (RecordRead read = found->read(member_value); !read) {
      if (rules.member_at_fault) *rules.member_at_fault = std::string(found->name);
      return read;
    }
  }
  // Runs after all present members were read, so a wrong type is reported ahead of a missing
  // member. A member whose value is null counts as present if its reader accepts null.
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].presence == Presence::required && !seen[i]) {
      if (rules.member_at_fault) *rules.member_at_fault = std::string(members[i].name);
      return std::unexpected("missing field `" + std::string(members[i].name) + "`");
    }
  }
  return {};
}

ReadFault document_fault(std::string message, std::string member) {
  return ReadFault{std::move(message), std::nullopt, std::string(), std::move(member)};
}

std::unexpected<std::string> invalid_type(const Json& found, std::string_view wanted) {
  return std::unexpected("invalid type: " + describe_json(found) + ", expected " + std::string(wanted));
}

std::unexpected<std::string> invalid_value(const Json& found, std::string_view wanted) {
  return std::unexpected("invalid value: " + describe_json(found) + ", expected " + std::string(wanted));
}

// The function holds a reference to the target, so the target must outlive it; the same goes for
// the overloads below.
std::function<RecordRead(const Json&)> read_into(std::string& into) {
  return [&into](const Json& value) -> RecordRead {
    if (!value.is_string()) return invalid_type(value, "a string");
    into = value.get_ref<const std::string&>();
    return {};
  };
}

std::function<RecordRead(const Json&)> read_into(bool& into) {
  return [&into](const Json& value) -> RecordRead {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    into = value.get<bool>();
    return {};
  };
}

// Null is accepted but does not clear the target, which keeps whatever it held before.
std::function<RecordRead(const Json&)> read_into(std::optional<std::string>& into) {
  return [&into](const Json& value) -> RecordRead {
    if (value.is_null()) return {};
    if (!value.is_string()) return invalid_type(value, "a string or null");
    into = value.get_ref<const std::string&>();
    return {};
  };
}

// Accepts any kind of value and copies nothing: the pointer refers into the document being read,
// and is valid only while that document lives and the value stays in place.
std::function<RecordRead(const Json&)> read_into(const Json*& into) {
  return [&into](const Json& value) -> RecordRead {
    into = &value;
    return {};
  };
}

}  // namespace quillbeat
