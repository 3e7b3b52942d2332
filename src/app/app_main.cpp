// The desktop program, one copy per person. `quillbeat` opens the window: its fixed configuration is
// assembled on a short-lived thread with an 8 MiB stack, the command handler is installed and the host
// runs until the window closes. `quillbeat --at-login` (the start-at-login entry) opens no window: it
// makes the login run (lib/commands/login_run.h) and shows its notice, which opens the window when chosen.
// Either way, what killed installs left is cleared in the background, and the process ends once no
// bundle is being placed. `quillbeat --help` and `--version` print and end; any other argument is a
// usage error (one line naming it and the usage on standard error, exit 2), before any window.
#include "app/app_arguments.h"
#include "app/page_pack.h"
#include "core/build_config.h"
#include "core/catalogue/job_context.h"
#include "core/install/install_leftovers.h"
#include "core/install/placing_gate.h"
#include "core/os/os.h"
#include "lib/commands/commands.h"
#include "lib/commands/login_run.h"
#include "lib/host/host.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quillbeat {
namespace {

constexpr std::size_t kStartupStackBytes = 8 * 1024 * 1024;
constexpr bool kAutomation = QUILLBEAT_AUTOMATION;
// How long a login run's notification waits to be chosen before the program ends, in minutes.
constexpr int kLingerMinutes = 15;

WindowConfig main_window_config() {
  WindowConfig config{
      .title = std::string(build::kWindowTitle),
      .width = 900,
      .height = 660,
      .min_width = 760,
      .min_height = 560,
      .entry = "/index.html",
      // Scripts come only from the page files, which are all packed into the program.
      .content_security_policy = "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'",
      .files = {},
      .icons = {},
      .bridge_script = packed_bridge_script(),
  };
  for (const PageFile& file : packed_page_files()) config.files.emplace(file.path, file);
  config.icons.assign(packed_icons().begin(), packed_icons().end());
  return config;
}

// Runs main_window_config on its own thread with an 8 MiB stack and waits for it.
std::expected<WindowConfig, std::string> assemble_config() {
  std::optional<WindowConfig> config;
  if (!os::run_on_thread_with_stack(kStartupStackBytes, [&config] { config = main_window_config(); })) {
    return std::unexpected("unable to create thread with 8MiB stack");
  }
  return std::move(*config);
}

// The login run's minute. A test build may shorten it with QUILLBEAT_TEST_LOGIN_MINUTE_MS (1 to
// 60000), so that its waits and retries can be watched whole; a build for people has only real minutes.
std::chrono::milliseconds login_minute() {
  constexpr std::chrono::milliseconds kMinute = std::chrono::minutes(1);
  if (!kAutomation) return kMinute;
  const char* text = std::getenv("QUILLBEAT_TEST_LOGIN_MINUTE_MS");
  if (text == nullptr) return kMinute;
  int value = 0;
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, value);
  if (error != std::errc() || stop != end || value < 1 || value > kMinute.count()) return kMinute;
  return std::chrono::milliseconds(value);
}

std::optional<Notice> login_run() {
  const std::chrono::milliseconds minute = login_minute();
  std::vector<std::chrono::milliseconds> delays;
  for (const std::chrono::minutes delay : kLoginRetryDelays) delays.push_back(minute * delay.count());
  return run_at_login(os::data_directory(), build_job_context(), delays,
                      [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); });
}

// Ends the process as soon as no bundle is being placed. Any other job still running (a download
// under way) is not waited for.
[[noreturn]] void leave(int status) {
  finish_placing_before_exit();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace
}  // namespace quillbeat

int main(int argc, char** argv) {
  using namespace quillbeat;
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const AppRequest request = read_app_arguments(arguments);
  switch (request.kind) {
    case AppRequest::Kind::kHelp:
      std::fputs(app_usage().c_str(), stdout);
      return EXIT_SUCCESS;
    case AppRequest::Kind::kVersion:
      std::fputs(app_version().c_str(), stdout);
      return EXIT_SUCCESS;
    case AppRequest::Kind::kRun:
      break;
  }
  const LaunchMode mode = request.mode;
  const LeftoverClearing clearing(os::data_directory(), os::build_mac_programs());
  // Started for the window, its configuration comes first, before anything else; a login run makes it
  // only if a window is asked for.
  std::optional<WindowConfig> first_config;
  if (mode == LaunchMode::kWindow) {
    auto config = assemble_config();
    if (!config) {
      std::fprintf(stderr, "%s\n", config.error().c_str());
      leave(EXIT_FAILURE);
    }
    first_config = std::move(*config);
  }
  std::unique_ptr<CommandHandler> commands;
  const auto ran = run_host(HostStart{
      .mode = mode,
      .window_config = [&first_config]() -> std::expected<WindowConfig, std::string> {
        if (first_config) return *std::exchange(first_config, std::nullopt);
        return assemble_config();
      },
      .make_handler = [&commands](HostChannel& channel) -> CallHandler {
        commands = std::make_unique<CommandHandler>(channel, build_job_context(), [] { return os::data_directory(); });
        return [handler = commands.get()](const std::string& command, const Json& args, CallReply reply) {
          handler->handle_call(command, args, std::move(reply));
        };
      },
      .login_run = login_run,
      .linger = login_minute() * kLingerMinutes,
  });
  if (!ran) {
    std::fprintf(stderr, "error while running %s: %s\n", std::string(build::kProductName).c_str(), ran.error().c_str());
    leave(EXIT_FAILURE);
  }
  leave(EXIT_SUCCESS);
}
