// One reader for strict JSON records, used by the catalogue, manifests, details and settings alike: a
// table of members (name, whether it must be there, how its value is read) walked in the object's own
// order of names, which is the canonical order. Pure; safe from any number of threads.
// A fault is described in one of these forms, which the callers put into their own messages:
//   "missing field `{name}`"                                   (required members, in table order)
//   "unknown field `{name}`, expected one of `{a}`, `{b}`, …"  (when other members are refused)
//   "invalid type: {found}, expected {wanted}"                 ({found} as describe_json gives it)
//   "invalid value: {found}, expected {wanted}"
#pragma once

#include "core/text/json.h"

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillbeat {

// Nothing, or the description of the first fault met.
using RecordRead = std::expected<void, std::string>;

enum class Presence { required, optional };
enum class OtherMembers { refused, ignored };

struct RecordMember {
  std::string_view name;
  Presence presence;
  std::function<RecordRead(const Json&)> read;
};

struct RecordRules {
  // What the record is called when the value is not an object ("invalid type: …, expected {record}").
  std::string_view record = "a map";
  OtherMembers others = OtherMembers::refused;
  // When given, set on a fault to the name of the member at fault: the missing one, the unknown one (as
  // shown in the description) or the one whose reader failed; left as it is when the value is no object.
  std::string* member_at_fault = nullptr;
};

// A document refused by its reader, with where: the reader's sentence exactly as the program shows
// it, and for the maker's tools the element of the document's array (a list's `apps`, a manifest's
// `artifacts`) and the member at fault, where the reader can tell.
struct ReadFault {
  std::string message;
  std::optional<std::size_t> element;  // the index in the array
  std::string element_id;              // a list entry's id, when it has one
  std::string member;                  // within the element when there is one; empty when none is at fault
  // For a member the reader does not take, when its sentence does not list them: the members it takes,
  // as "`a`, `b`, …" in its table's order.
  std::string allowed = {};
};

// A fault of the document as a whole: its sentence, and the member of the document at fault if any.
[[nodiscard]] ReadFault document_fault(std::string message, std::string member = {});

// Reads the object's members in order of their names, each by its row of `members`; a name outside the
// table is refused (its name shown with control characters as \u00xx and cut after 64 bytes with "…")
// or skipped, as `rules` say. After the last present member, the first required row that was not
// present is reported. The first fault ends the reading; members read before it keep what they set.
[[nodiscard]] RecordRead read_record(const Json& value, std::span<const RecordMember> members,
                                     const RecordRules& rules = {});

// "invalid type: {describe_json(found)}, expected {wanted}".
[[nodiscard]] std::unexpected<std::string> invalid_type(const Json& found, std::string_view wanted);
// "invalid value: {describe_json(found)}, expected {wanted}".
[[nodiscard]] std::unexpected<std::string> invalid_value(const Json& found, std::string_view wanted);

// Member readers for the common kinds, to put in a table: text ("a string"), true or false ("a
// boolean"), text or null ("a string or null"; null leaves nothing), and any value at all, kept as it is
// for rules that the caller applies afterwards in an order of its own.
[[nodiscard]] std::function<RecordRead(const Json&)> read_into(std::string& into);
[[nodiscard]] std::function<RecordRead(const Json&)> read_into(bool& into);
[[nodiscard]] std::function<RecordRead(const Json&)> read_into(std::optional<std::string>& into);
[[nodiscard]] std::function<RecordRead(const Json&)> read_into(const Json*& into);

}  // namespace quillbeat
