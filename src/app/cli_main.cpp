// quillbeat-cli: the page's five commands from a terminal, through the same command handler, and a
// table of the tools for people.
//   quillbeat-cli [--json] COMMAND [ARGUMENTS] | list | --help | --version
// Success: on a terminal the answer for people (cli_answer.h; the table, for list and get_state);
// with --json or piped, the result as compact JSON on standard output; exit 0. Failure:
// "quillbeat-cli: {message}" on standard error, exit 1; an install in which any tool was not
// installed also exits 1, its results printed all the same. A list that cannot be read still shows
// what is installed, then fails. Usage errors: one line naming the fault and "Try 'quillbeat-cli
// --help'." on standard error, exit 2. Events: "NAME PAYLOAD" lines on standard error as they happen
// (event_line), except that an install on a terminal shows one line per tool that it redraws.
// What killed installs left is cleared beside the command, and the program ends after that too.
// Ctrl-C (or SIGTERM) during an install cancels every tool as cancel_install {} does: the results are
// printed as ever and the exit code is 130. A second one, or one outside an install, ends the program at
// once (130), once a bundle being placed is in place: what the install left goes with the next start.
#include "app/cli_answer.h"
#include "app/cli_arguments.h"
#include "app/cli_installed.h"
#include "app/cli_list.h"
#include "app/cli_progress.h"
#include "app/terminal_text.h"
#include "core/catalogue/job_context.h"
#include "core/install/install_leftovers.h"
#include "core/install/placing_gate.h"
#include "core/os/os.h"
#include "core/os/terminal.h"
#include "core/text/json.h"
#include "lib/commands/commands.h"
#include "lib/commands/queue_channel.h"
#include "lib/commands/settings_store.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat {
namespace {

constexpr int kInterruptedExit = 130;

// How an interrupt reaches the install under way: the channel whose main thread sends it the cancel.
// The watcher's thread reads it and the main thread sets it, under the lock.
struct Interrupts {
  std::mutex mutex;
  std::function<void()> cancel_install;  // empty outside an install
  std::atomic<bool> cancelled{false};
};

Interrupts& interrupts() {
  static Interrupts* const the_interrupts = new Interrupts;  // never destroyed: the watcher outlives main
  return *the_interrupts;
}

// The first interrupt during an install cancels it; any other ends the program at once.
void on_interrupt(int count) {
  Interrupts& state = interrupts();
  {
    std::lock_guard lock(state.mutex);
    if (count == 1 && state.cancel_install) {
      state.cancelled = true;
      state.cancel_install();
      return;
    }
  }
  finish_placing_before_exit();
  std::_Exit(kInterruptedExit);
}
constexpr std::string_view kFailurePrefix = "quillbeat-cli: ";

// The ids of an install's argument object, when it is a list of texts.
std::optional<std::vector<std::string>> install_ids(const Json& arguments) {
  const auto ids = arguments.find("ids");
  if (ids == arguments.end() || !ids->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const Json& id : *ids) {
    if (!id.is_string()) return std::nullopt;
    texts.push_back(id.get<std::string>());
  }
  return texts;
}

// Whether an install's answer holds a tool that was not installed.
bool any_not_installed(const OrderedJson& results) {
  if (!results.is_array()) return false;
  for (const OrderedJson& result : results) {
    const auto ok = result.is_object() ? result.find("ok") : result.end();
    if (!result.is_object() || ok == result.end() || *ok != true) return true;
  }
  return false;
}

// The snapshot as list shows it: the table (JSON with --json), or, when the tool list could not be
// read, what is installed and the reason, exit 1.
int print_listing(const OrderedJson& snapshot, bool json) {
  const auto table = tool_listing(snapshot);
  if (table) {
    std::cout << (json ? snapshot.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n" : *table);
    return 0;
  }
  const auto root = snapshot.find("install_root");
  const std::filesystem::path install_root = root != snapshot.end() && root->is_string()
                                                 ? std::filesystem::path(root->get<std::string>())
                                                 : std::filesystem::path();
  const os::MacPrograms programs = os::build_mac_programs();
  if (json) {
    std::cout << snapshot.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  } else {
    std::cout << installed_listing(installed_bundles(install_root, programs.plutil, programs.time_limits.property_list),
                                   install_root);
  }
  std::cerr << kFailurePrefix << "The tool list could not be read: " << table.error() << '\n';
  return 1;
}

int run(const std::vector<std::string>& arguments) {
  const LeftoverClearing clearing(os::data_directory(), os::build_mac_programs());
  const CliRequest request = read_cli_arguments(arguments);
  switch (request.kind) {
    case CliRequest::Kind::kHelp:
      std::cout << cli_usage();
      return 0;
    case CliRequest::Kind::kVersion:
      std::cout << cli_version();
      return 0;
    case CliRequest::Kind::kUsageError:
      std::cerr << kFailurePrefix << request.problem << '\n' << kTryHelp << '\n';
      return 2;
    case CliRequest::Kind::kRun:
      break;
  }
  const bool listing = request.command == kListCommand;
  const std::string command = listing ? "get_state" : request.command;
  const bool for_people = !request.json && os::stdout_is_terminal();
  Json arguments = request.arguments;
  // A person names the preferences to change; the handler reads the whole record.
  if (command == "set_settings") {
    arguments["settings"] =
        complete_settings(settings_to_json(load_settings(os::data_directory())), request.arguments["settings"]);
  }

  // The terminal's stand-in for the window. Events are written as lines, except that an install on a
  // terminal redraws one line per tool instead.
  std::unique_ptr<InstallProgress> progress;
  if (command == "install" && os::stderr_is_terminal()) {
    if (auto ids = install_ids(request.arguments)) progress = std::make_unique<InstallProgress>(*ids, std::cerr);
  }
  QueueChannel channel([&progress](std::string event, OrderedJson payload) {
    if (progress) {
      progress->on_event(event, payload);
      return;
    }
    std::cerr << event_line(event, payload) << std::flush;
  });
  std::optional<std::expected<OrderedJson, std::string>> answer;
  {
    CommandHandler handler(channel, build_job_context(), [] { return os::data_directory(); });
    handler.handle_call(command, arguments,
                        [&](std::expected<OrderedJson, std::string> result) { answer = std::move(result); });
    if (command == "install" && !answer) {
      // Sent on this (the main) thread while it waits for the answer, as the window's page would.
      std::lock_guard lock(interrupts().mutex);
      interrupts().cancel_install = [&channel, &handler] {
        channel.post_to_main([&handler] { handler.handle_call("cancel_install", Json::object(), [](auto) {}); });
      };
    }
    channel.run_until([&] { return answer.has_value(); });
    std::lock_guard lock(interrupts().mutex);
    interrupts().cancel_install = nullptr;
  }
  if (!*answer) {
    std::cerr << kFailurePrefix << to_display(answer->error()) << '\n';
    return interrupts().cancelled ? kInterruptedExit : 1;
  }
  const OrderedJson& value = answer->value();
  if (listing || (command == "get_state" && for_people)) return print_listing(value, request.json);
  if (!for_people) {
    std::cout << value.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  } else {
    std::cout << answer_for_people(command, value);
    if (command == "set_settings")
      std::cout << settings_for_people(settings_to_json(load_settings(os::data_directory())));
  }
  if (interrupts().cancelled) return kInterruptedExit;
  return command == "install" && any_not_installed(value) ? 1 : 0;
}

}  // namespace
}  // namespace quillbeat

int main(int argc, char** argv) {
  quillbeat::os::use_utf8_streams();
  quillbeat::os::watch_interrupts(quillbeat::on_interrupt);
  std::vector<std::string> arguments = quillbeat::os::program_arguments(argc, argv);
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return quillbeat::run(arguments);
}
