// Feeds arbitrary bytes to what an install reads from outside the program: the part before the first
// zero byte as an install request's arguments ({"ids": …}, read as the command handler reads them),
// the rest as install-phase and install-result payloads as quillbeat-cli's progress reads them. The
// progress never writes a control character but its own line moves, and shows each requested id.
#include "app/cli_progress.h"
#include "app/terminal_text.h"
#include "core/text/json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The request's ids as the command handler takes them: a sequence of texts, or nothing.
std::vector<std::string> requested_ids(std::string_view text) {
  const auto arguments = quillbeat::parse_json_strict(text);
  if (!arguments || !arguments->is_object()) return {};
  const auto ids = arguments->find("ids");
  if (ids == arguments->end() || !ids->is_array()) return {};
  std::vector<std::string> texts;
  for (const quillbeat::Json& id : *ids) {
    if (!id.is_string()) return {};
    texts.push_back(id.get<std::string>());
  }
  return texts;
}

// The output with the progress's own sequences (carriage return, line feed, "ESC [ n A" and
// "ESC [ 2 K") taken out: what is left came from the ids and events.
std::string without_line_moves(std::string_view out) {
  std::string left;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n') continue;
    if (out[i] == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < out.size() && out[end] >= '0' && out[end] <= '9') ++end;
      if (end < out.size() && (out[end] == 'A' || out[end] == 'K')) {
        i = end;
        continue;
      }
    }
    left += out[i];
  }
  return left;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t split = bytes.find('\0');
  const std::vector<std::string> ids = requested_ids(bytes.substr(0, split));
  std::ostringstream out;
  quillbeat::InstallProgress progress(ids, out);
  if (split != std::string_view::npos) {
    const auto payload = quillbeat::parse_json_strict(bytes.substr(split + 1));
    if (payload) {
      const quillbeat::OrderedJson event = quillbeat::OrderedJson::parse(payload->dump());
      progress.on_event("install-phase", event);
      progress.on_event("install-result", event);
    }
  }
  const std::string shown = without_line_moves(out.str());
  if (quillbeat::to_display(shown) != shown) std::abort();
  for (const std::string& id : ids) {
    if (shown.find(quillbeat::to_display(id).substr(0, 20)) == std::string::npos) std::abort();
  }
  return 0;
}
