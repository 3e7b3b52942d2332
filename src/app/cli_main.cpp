// quillbeat-cli: the page's five commands from a terminal, through the same command handler.
//   quillbeat-cli COMMAND [JSON-ARGUMENTS]
// Success: the result as compact JSON on standard output, exit 0. Failure: the message on standard
// error, exit 1. Events: "NAME PAYLOAD" lines on standard error as they happen. Usage errors exit 2.
// What killed installs left is cleared beside the command, and the program ends after that too.
#include "core/catalogue/job_context.h"
#include "core/install/install_leftovers.h"
#include "core/os/os.h"
#include "core/text/json.h"
#include "lib/commands.h"
#include "lib/queue_channel.h"

#include <cstdio>
#include <iostream>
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

int run(int argc, char** argv) {
  const LeftoverClearing clearing(os::data_directory(), build_mac_programs());
  if (argc < 2 || argc > 3 || std::string_view(argv[1]) == "--help") {
    std::cerr << usage();
    return argc == 2 && std::string_view(argv[1]) == "--help" ? 0 : 2;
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

  // The terminal's stand-in for the window: a main-thread queue, and events written as lines.
  QueueChannel channel([](std::string event, OrderedJson payload) {
    std::cerr << event << ' ' << payload.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  });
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

int main(int argc, char** argv) { return quillbeat::run(argc, argv); }
