// The command handler behind the page's bridge: five commands by exact name, each command's own
// argument read with the bridge's messages, exactly one answer per call. get_state, install and
// app_info run as jobs on a worker pool and answer on the main thread; open_link and set_settings run
// on the calling (main) thread.
#pragma once

#include "core/job_context.h"
#include "lib/host_channel.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quillbeat {

class JobPool;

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
  // set_settings stores the record, then makes the system's start-at-login entry match its
  // start_at_login (os::set_start_at_login, naming this program); when the entry cannot follow, the
  // record stays stored and the entry's message is the answer.
  void handle_call(const std::string& command, const Json& args, CallReply reply);

 private:
  HostChannel& host_;
  JobContext context_;
  std::function<std::filesystem::path()> data_directory_;
  std::unique_ptr<JobPool> pool_;
};

}  // namespace quillbeat
