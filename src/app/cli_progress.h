// An install's progress on a terminal: one line per requested tool, redrawn in place as its
// install-phase and install-result events arrive ("vantor  downloading  42%  1.3 MB of 3.0 MB").
// Not safe for concurrent calls: the caller serialises them.
#pragma once

#include "core/text/json.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat {

class InstallProgress {
 public:
  // Draws one line per id, in order, each "waiting".
  InstallProgress(const std::vector<std::string>& ids, std::ostream& out);

  // An install-phase event ({"id", "phase"}) or an install-result event ({"id", "ok", "outcome",
  // "message"}: "done: {message}" when ok, "cancelled: {message}" when its outcome is "cancelled", else
  // "failed: {message}") changes the line of the first unfinished tool of that id and redraws the lines;
  // any other event, and an event for no requested tool, changes nothing.
  void on_event(std::string_view event, const OrderedJson& payload);

 private:
  struct Line {
    std::string id;
    std::string state;
    bool finished = false;
  };
  void draw(bool again);

  std::ostream& out_;
  std::vector<Line> lines_;
  std::size_t id_width_ = 0;
};

// A byte count as the window shows it: KB below 1 MiB, MB with one decimal below 10 MiB, whole MB
// above; "0 KB" for 0.
[[nodiscard]] std::string progress_size(std::uint64_t bytes);

}  // namespace quillbeat
