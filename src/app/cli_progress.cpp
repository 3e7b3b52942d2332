/*
 * Keeps a block of terminal lines in step with an install. The constructor fixes the set and order
 * of lines and draws them; on_event then finds the line an event belongs to, rewrites its state
 * and has draw go back over the whole block. The redraw counts on the cursor still being just
 * below the block, so nothing else may write to that terminal between draws.
 */
#include "app/cli_progress.h"

#include "app/terminal_text.h"
#include "core/text/words.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

namespace quillbeat {
namespace {

// Lines are cut to this many columns, so that none wraps on a common terminal and the redraw can go
// back over them; the whole messages are in the results on standard output.
constexpr std::size_t kLineColumns = 79;

// The whole text must be decimal digits that fit 64 bits: "12x", "-1", an empty text and an
// overflowing number all give nullopt.
std::optional<std::uint64_t> count_of(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The words for a phase text: "downloading {done} {total}", "verifying" or "installing".
std::optional<std::string> phase_words(std::string_view phase) {
  if (phase == "verifying") return "checking";
  if (phase == "installing") return "installing";
  if (phase == "queued") return "waiting";
  constexpr std::string_view kDownloading = "downloading";
  if (!phase.starts_with(kDownloading)) return std::nullopt;
  std::string_view rest = phase.substr(kDownloading.size());
  if (rest.empty()) return "downloading";
  if (!rest.starts_with(' ')) return std::nullopt;
  rest.remove_prefix(1);
  // Splitting at the first space leaves any further field in the total, where count_of rejects it:
  // "5 10 7" gives "10 7".
  const std::size_t space = rest.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto done = count_of(rest.substr(0, space));
  const auto total = count_of(rest.substr(space + 1));
  if (!done || !total) return std::nullopt;
  // Without this case a total of 0 would count as reached below and show 100%.
  if (*total == 0) return "downloading  " + progress_size(*done);
  // The fraction is dropped, so 999 of 1000 shows 99%. Floating point keeps 100 times a large
  // count from overflowing.
  const auto percent =
      *done >= *total
          ? 100
          : static_cast<std::uint64_t>(100.0L * static_cast<long double>(*done) / static_cast<long double>(*total));
  return "downloading  " + std::to_string(percent) + "%  " + progress_size(*done) + " of " + progress_size(*total);
}

// The ellipsis takes one of the columns: at 79, a longer text keeps 78 characters.
std::string cut(std::string text, std::size_t columns) {
  if (display_width(text) <= columns) return text;
  std::size_t kept = 0;
  std::size_t at = 0;
  while (at < text.size() && kept + 1 < columns) {
    // Steps over a whole UTF-8 character, so the cut can't split one.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) ++at;
    ++kept;
  }
  text.resize(at);
  return text + "…";
}

}  // namespace

std::string progress_size(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = 1024 * 1024;
  char text[32];
  if (bytes < kMiB) {
    std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>((bytes + kKiB / 2) / kKiB));
    // Rounding to the nearest KB would show 1 to 511 bytes as "0 KB".
    if (bytes > 0 && bytes < kKiB / 2) std::snprintf(text, sizeof text, "1 KB");
  } else if (bytes < 10 * kMiB) {
    // Rounded to the nearest tenth in whole numbers: 1,363,149 bytes give 13, shown as "1.3 MB".
    const std::uint64_t tenths = (bytes * 10 + kMiB / 2) / kMiB;
    std::snprintf(text, sizeof text, "%llu.%llu MB", static_cast<unsigned long long>(tenths / 10),
                  static_cast<unsigned long long>(tenths % 10));
  } else {
    std::snprintf(text, sizeof text, "%llu MB", static_cast<unsigned long long>((bytes + kMiB / 2) / kMiB));
  }
  return text;
}

InstallProgress::InstallProgress(const std::vector<std::string>& ids, std::ostream& out) : out_(out) {
  for (const std::string& id : ids) {
    // Ids are stored in display form, which on_event must also use to find them.
    lines_.push_back(Line{.id = to_display(id), .state = "waiting", .finished = false});
    id_width_ = std::max(id_width_, display_width(lines_.back().id));
  }
  draw(false);
}

void InstallProgress::on_event(std::string_view event, const OrderedJson& payload) {
  if (!payload.is_object()) return;
  const auto id = payload.find("id");
  if (id == payload.end() || !id->is_string()) return;
  const std::string shown = to_display(id->get<std::string>());
  // Skipping finished lines lets an id requested twice pass its second result to its second line.
  const auto line = std::ranges::find_if(lines_, [&](const Line& l) { return l.id == shown && !l.finished; });
  if (line == lines_.end()) return;
  if (event == "install-phase") {
    const auto phase = payload.find("phase");
    if (phase == payload.end() || !phase->is_string()) return;
    const auto words = phase_words(phase->get<std::string>());
    if (!words) return;
    line->state = *words;
  } else if (event == "install-result") {
    const auto ok = payload.find("ok");
    const auto message = payload.find("message");
    const std::string text = message != payload.end() && message->is_string() ? message->get<std::string>() : "";
    // A missing or non-boolean "ok" counts as not installed.
    const bool done = ok != payload.end() && ok->is_boolean() && ok->get<bool>();
    const auto outcome = payload.find("outcome");
    const bool cancelled = outcome != payload.end() && outcome->is_string() &&
                           from_word<InstallOutcome>(outcome->get<std::string>()) == InstallOutcome::cancelled;
    line->state = (done ? "done: " : cancelled ? "cancelled: " : "failed: ") + to_display(text);
    line->finished = true;
  } else {
    return;
  }
  draw(true);
}

// Each draw ends below the last line, so moving up by the line count returns to the first. An
// empty block skips the move, since terminals take a count of 0 as 1.
void InstallProgress::draw(bool again) {
  // Back to the first line, then each line cleared and written anew.
  if (again && !lines_.empty()) out_ << "\x1b[" << lines_.size() << 'A';
  for (const Line& line : lines_) {
    std::string text = line.id;
    text.append(id_width_ - display_width(line.id) + 2, ' ');
    text += line.state;
    out_ << "\r\x1b[2K" << cut(std::move(text), kLineColumns) << '\n';
  }
  out_.flush();
}

}  // namespace quillbeat
