// The run the program makes when the person logs in (`quillbeat --at-login`): with no window, it
// reads the settings and checks the list as get_state does; with keep_apps_updated on it installs the
// tools the window's start-up run would (enabled tools whose status is update_available) through the
// install job; and it says what there is to tell as one notice, or nothing. Runs on one thread of its
// own; separate runs share nothing but the disk.
#pragma once

#include "core/catalogue/job_context.h"
#include "core/text/json.h"
#include "lib/commands/install_notice.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

namespace quillbeat {

// How long to wait before each new try when the list cannot be had: 1, 2, 4 and 8 minutes.
inline constexpr std::chrono::minutes kLoginRetryDelays[] = {std::chrono::minutes(1), std::chrono::minutes(2),
                                                             std::chrono::minutes(4), std::chrono::minutes(8)};

// Waits for the given time (the login run's thread sleeps; tests may shorten it).
using LoginWait = std::function<void(std::chrono::milliseconds)>;

// The whole run. A snapshot with a catalogue error, or an install job that fails as a whole (the list
// could not be had again), is tried again after each of `retry_delays` in turn; after the last, the
// run gives up with nothing to tell. Otherwise: with keep_apps_updated on, installs the tools whose
// row says update_available, in list order, and tells updated_notice of the results (nothing when
// there were none); with it off, tells waiting_notice of those rows.
[[nodiscard]] std::optional<Notice> run_at_login(const std::filesystem::path& data_dir, const JobContext& context,
                                                 std::span<const std::chrono::milliseconds> retry_delays,
                                                 const LoginWait& wait);

}  // namespace quillbeat
