// A tool's signed details: read the list afresh, find the enabled tool, fetch its details and verify
// them with the list key. Runs on one job thread; no threads of its own.
#pragma once

#include "core/catalogue/job_context.h"
#include "core/catalogue/settings.h"
#include "core/text/json.h"
#include "core/text/record_reader.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat {

inline constexpr std::string_view kNoDetailsMessage = "This tool has no more details yet.";
inline constexpr std::string_view kDetailsRefusedMessage =
    "The tool's signed details are missing, unsigned or invalid. Refused.";
inline constexpr std::string_view kDetailsInvalidMessage = "The tool's signed details are missing or invalid. Refused.";

struct ToolDetails {
  std::string version;
  std::string released;
  std::vector<std::string> notes;
  std::string needs;
  std::vector<std::string> platforms;
  std::optional<std::string> site;
  std::optional<std::string> support;

  bool operator==(const ToolDetails&) const = default;
};

// The seven members in record order, site and support as null when absent.
[[nodiscard]] OrderedJson to_json(const ToolDetails& details);

// Validates a verified details payload for tool `id`: kDetailsInvalidMessage for every fault but a
// bad site or support address, which gives the plain https rule's own message.
[[nodiscard]] std::expected<ToolDetails, std::string> read_details(const Json& payload, std::string_view id);

// The same, with the member at fault for the maker's tools (none when the payload is no object). Its
// message is read_details's.
[[nodiscard]] std::expected<ToolDetails, ReadFault> read_details_at_fault(const Json& payload, std::string_view id);

// With the settings already loaded: the job of the details command, first failure's message.
[[nodiscard]] std::expected<ToolDetails, std::string> get_details(std::string_view id, const Settings& settings,
                                                                  const JobContext& context);

}  // namespace quillbeat
