// quillbeat-cli's answers and events as they are written out: for people on a terminal, and for
// scripts (JSON) when asked or piped. Pure: safe from any thread.
#pragma once

#include "core/text/json.h"

#include <string>
#include <string_view>

namespace quillbeat {

// A command's successful answer for people, ending with a newline when not empty:
//   install: one line per result, "{id}: {message}";
//   app_info: "Version {version}, released {released}", the notes one a line as "- {note}", then
//     "Needs: {needs}", "Platforms: {platforms}", "Site: {site}" and "Support: {support}" when given;
//   set_settings: "Saved." (what was stored is the caller's to show);
//   open_link: nothing.
// Every text is made safe for a terminal. get_state and list are tool_listing's (cli_list.h).
[[nodiscard]] std::string answer_for_people(std::string_view command, const OrderedJson& answer);

// The stored preferences for people: one "{name}  {value}" line each, in record order.
[[nodiscard]] std::string settings_for_people(const OrderedJson& settings);

// An event as one line for scripts, "{event} {payload as JSON}" and a newline. An install-phase phase
// "downloading {done} {total}" is written as {"id", "phase":"downloading", "done", "total"} with the
// counts as JSON numbers; every other event and phase as it came.
[[nodiscard]] std::string event_line(std::string_view event, const OrderedJson& payload);

}  // namespace quillbeat
