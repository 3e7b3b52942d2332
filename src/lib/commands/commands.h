// The command handler behind the page's bridge: six commands by exact name, each command's own
// argument read with the bridge's messages, exactly one answer per call. get_state, install and
// app_info run as jobs on a worker pool and answer on the main thread; open_link, set_settings and
// cancel_install run on the calling (main) thread. The one thing a command tells a job under way is a
// cancel: each install's tools have a cancel flag (cancel_flag.h), which the handler keeps, on the main
// thread only, for as long as the job holds it.
#pragma once

#include "core/catalogue/job_context.h"
#include "core/install/cancel_flag.h"
#include "lib/host/host_channel.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat {

class JobPool;

// One requested tool of an install under way: its id and its cancel flag, which lives as long as the
// install's job holds it.
struct RunningTool {
  std::string id;
  std::weak_ptr<CancelFlag> cancel;
};

// One of the page's commands as a person at a terminal is shown it: its name, and the form of its
// argument object (empty for a command that takes none).
struct CommandSummary {
  std::string_view name;
  std::string_view arguments;
};

// The desktop program's file name, without the system's ending for programs.
inline constexpr std::string_view kDesktopProgramName = "quillbeat";

// The desktop program in the folder of `program` (this program, the window or quillbeat-cli), with
// `program`'s ending: "/opt/q/bin/quillbeat-cli" gives "/opt/q/bin/quillbeat", "C:\\Q\\quillbeat-cli.exe"
// gives "C:\\Q\\quillbeat.exe". The start-at-login entry names it whichever program stored the choice.
[[nodiscard]] std::filesystem::path desktop_program_beside(const std::filesystem::path& program);

// The commands a terminal runs, in the order of the handler's table: get_state, install, app_info,
// open_link, set_settings (cancel_install is the window's: a terminal cancels with Ctrl-C).
[[nodiscard]] std::vector<CommandSummary> command_summaries();

class CommandHandler {
 public:
  // `data_directory` is worked out afresh for every call.
  CommandHandler(HostChannel& host, JobContext context, std::function<std::filesystem::path()> data_directory,
                 std::size_t workers = 8);
  ~CommandHandler();

  CommandHandler(const CommandHandler&) = delete;
  CommandHandler& operator=(const CommandHandler&) = delete;

  // Answers "Command {name} not found" for any other name, "invalid args `{key}` for command
  // `{command}`: {detail}" for a missing or unreadable argument, else the command's result or message.
  // set_settings answers kInvalidSettingsMessage for a record read whole whose words lie outside their
  // sets, and otherwise stores the record, then makes the system's start-at-login entry match its
  // start_at_login (os::set_start_at_login, naming desktop_program_beside this program, started with
  // "--at-login"); when the entry cannot follow, the record stays stored and the entry's message is
  // the answer. cancel_install {} sets the cancel flag of every tool of every install under way,
  // {"id": …} those of that id only, and answers null (also when nothing matches); a tool cancelled
  // before its placing begins answers outcome "cancelled" (install.h).
  void handle_call(const std::string& command, const Json& args, CallReply reply);

 private:
  // Starts `job` on the pool with the data directory; its answer (or the description of its failure)
  // goes to `reply` on the main thread.
  void run_job(std::function<std::expected<OrderedJson, std::string>(const std::filesystem::path&)> job,
               CallReply reply);

  HostChannel& host_;
  JobContext context_;
  std::function<std::filesystem::path()> data_directory_;
  std::unique_ptr<JobPool> pool_;
  std::vector<RunningTool> running_;
};

}  // namespace quillbeat
