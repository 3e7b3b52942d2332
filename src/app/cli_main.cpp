// quillbeat-cli: the page's five commands from a terminal, through the same command handler.
//   quillbeat-cli COMMAND [JSON-ARGUMENTS]
// Success: the result as compact JSON on standard output, exit 0. Failure: the message on standard
// error, exit 1. Events: "NAME PAYLOAD" lines on standard error as they happen. Usage errors exit 2.
// What killed installs left is cleared beside the command, and the program ends after that too.
#include "core/catalogue/job_context.h"
#include "core/install/install_leftovers.h"
#include "core/os/os.h"
#include "core/os/terminal.h"
#include "core/text/json.h"
#include "lib/commands.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat {
namespace {

// The usage lines, the commands listed from the handler's own table.
std::string usage() {
  std::string text = "usage: quillbeat-cli COMMAND [JSON-ARGUMENTS]\ncommands: ";
  const std::vector<CommandSummary> commands = command_summaries();
  for (const CommandSummary& command : commands) {
    if (&command != &commands.front()) text += ", ";
    text += command.name;
    if (!command.arguments.empty()) text += " " + std::string(command.arguments);
  }
  return text + "\n";
}

// The terminal's stand-in for the window: a main-thread queue, and events written as lines.
class TerminalChannel final : public HostChannel {
 public:
  void post_to_main(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

  void emit(std::string event, OrderedJson payload) override {
    std::lock_guard lock(mutex_);
    std::cerr << event << ' ' << payload.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  }

  // Runs posted tasks on this thread until `done` says so.
  void run_until(const std::function<bool()>& done) {
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

int run(const std::vector<std::string>& argv) {
  const LeftoverClearing clearing(os::data_directory(), build_job_context());
  const std::size_t argc = argv.size();
  if (argc < 2 || argc > 3 || argv[1] == "--help") {
    std::cerr << usage();
    return argc == 2 && argv[1] == "--help" ? 0 : 2;
  }
  Json args = Json::object();
  if (argc == 3) {
    auto parsed = parse_json_strict(argv[2]);
    if (!parsed || !parsed->is_object()) {
      std::cerr << "The arguments must be one JSON object.\n" << usage();
      return 2;
    }
    args = std::move(*parsed);
  }

  TerminalChannel channel;
  std::optional<std::expected<OrderedJson, std::string>> answer;
  {
    CommandHandler handler(channel, build_job_context(), [] { return os::data_directory(); });
    handler.handle_call(argv[1], args,
                        [&](std::expected<OrderedJson, std::string> result) { answer = std::move(result); });
    channel.run_until([&] { return answer.has_value(); });
  }
  if (!*answer) {
    std::cerr << answer->error() << '\n';
    return 1;
  }
  std::cout << answer->value().dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  return 0;
}

}  // namespace
}  // namespace quillbeat

int main(int argc, char** argv) {
  quillbeat::os::use_utf8_streams();
  return quillbeat::run(quillbeat::os::program_arguments(argc, argv));
}
