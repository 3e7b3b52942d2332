// The desktop program: clears what killed installs left in the background, assembles the window's
// fixed configuration on a short-lived thread with an 8 MiB stack, installs the command handler and
// runs the host until the window closes; then ends once no bundle is being placed. Arguments are
// ignored.
#include "app/page_pack.h"
#include "core/build_config.h"
#include "core/install_leftovers.h"
#include "core/job_context.h"
#include "core/os/os.h"
#include "core/placing_gate.h"
#include "lib/commands.h"
#include "lib/host.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace quillbeat {
namespace {

constexpr std::size_t kStartupStackBytes = 8 * 1024 * 1024;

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
std::optional<WindowConfig> assemble_config() {
  std::optional<WindowConfig> config;
  if (!os::run_on_thread_with_stack(kStartupStackBytes, [&config] { config = main_window_config(); })) {
    return std::nullopt;
  }
  return config;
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

int main() {
  using namespace quillbeat;
  const LeftoverClearing clearing(os::data_directory(), build_job_context());
  const auto config = assemble_config();
  if (!config) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    leave(EXIT_FAILURE);
  }
  std::unique_ptr<CommandHandler> commands;
  const auto ran = run_host(*config, [&commands](HostChannel& channel) -> CallHandler {
    commands = std::make_unique<CommandHandler>(channel, build_job_context(), [] { return os::data_directory(); });
    return [handler = commands.get()](const std::string& command, const Json& args, CallReply reply) {
      handler->handle_call(command, args, std::move(reply));
    };
  });
  if (!ran) {
    std::fprintf(stderr, "error while running Quillbeat: %s\n", ran.error().c_str());
    leave(EXIT_FAILURE);
  }
  leave(EXIT_SUCCESS);
}
