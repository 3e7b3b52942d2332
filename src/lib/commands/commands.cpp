/*
 * Looks a page call up in a table of command bodies and carries its result or message to the
 * caller's reply. handle_call lends the body a Call; the body reads its argument through member
 * and the read helpers, which hand back a ready message on failure. Quick bodies reply directly,
 * while slow ones give a Job to run_job, which runs it on a worker and posts the answer to the
 * main thread. The Call ends when the body returns, so a job may keep only its own values and
 * references to the handler's host and context.
 */
#include "lib/commands/commands.h"

#include "core/catalogue/details.h"
#include "core/install/install.h"
#include "core/os/os.h"
#include "core/text/record_reader.h"
#include "lib/commands/job_pool.h"
#include "lib/commands/links.h"
#include "lib/commands/settings_store.h"
#include "lib/commands/snapshot.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

namespace quillbeat {
namespace {

using Answer = std::expected<OrderedJson, std::string>;
using Job = std::function<Answer(const std::filesystem::path&)>;

// One page call as a command's body sees it: what was asked, the way to answer, and what the handler
// offers the body.
struct Call {
  std::string_view command;
  const Json& args;
  CallReply reply;
  HostChannel& host;
  const JobContext& context;
  std::function<std::filesystem::path()> data_directory;
  // Runs the job on the pool; its answer goes to `reply`.
  std::function<void(Job)> run_job;
};

// For app_info called with {}, the text is: invalid args `id` for command `app_info`: command
// app_info missing required key id.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

// The member `key` of the argument object, or the bridge's missing-key message.
std::expected<const Json*, std::string> member(const Call& call, std::string_view key) {
  // Arguments that are not an object count as a missing key. A key whose value is null is present,
  // so the caller has to judge its type. The pointer given back points into the call's args and
  // lasts no longer than they do.
  if (call.args.is_object()) {
    if (const auto found = call.args.find(key); found != call.args.end()) return &*found;
  }
  return std::unexpected(invalid_args(
      call.command, key, "command " + std::string(call.command) + " missing required key " + std::string(key)));
}

std::expected<std::string, std::string> read_text(const Call& call, std::string_view key) {
  const auto value = member(call, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string())
    return std::unexpected(invalid_args(call.command, key, invalid_type(**value, "a string").error()));
  return (*value)->get<std::string>();
}

std::expected<std::vector<std::string>, std::string> read_text_list(const Call& call, std::string_view key) {
  const auto value = member(call, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_array()) {
    return std::unexpected(invalid_args(call.command, key, invalid_type(**value, "a sequence").error()));
  }
  std::vector<std::string> texts;
  texts.reserve((*value)->size());
  for (const Json& element : **value) {
    // One element of the wrong type refuses the whole list, so no partial install starts; an empty
    // array passes as an empty list.
    if (!element.is_string()) {
      return std::unexpected(invalid_args(call.command, key, invalid_type(element, "a string").error()));
    }
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

// Makes the system's start-at-login entry match the stored choice, naming the desktop program beside
// this one (itself, or the window program beside quillbeat-cli).
std::expected<void, std::string> follow_start_at_login(bool on) {
  // Switching off needs no program path, so a failure to find this program cannot stop it.
  if (!on) return os::set_start_at_login(os::StartAtLogin::kOff, {});
  const auto program = os::this_program();
  if (!program) return std::unexpected(program.error());
  return os::set_start_at_login(os::StartAtLogin::kOn, desktop_program_beside(*program));
}

std::string describe_failure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return std::string("The job ended abnormally: ") + error.what();
  } catch (...) {
    return "The job ended abnormally.";
  }
}

void run_get_state(Call& call) {
  call.run_job(
      [&context = call.context](const std::filesystem::path& dir) -> Answer { return build_snapshot(dir, context); });
}

void run_install(Call& call) {
  auto ids = read_text_list(call, "ids");
  if (!ids) return call.reply(std::unexpected(ids.error()));
  // The ids are moved in because the job outlives this function. Settings are read when the job
  // runs, not when the call arrives, so a choice stored while the job waited in the queue counts.
  call.run_job(
      [&host = call.host, &context = call.context, ids = std::move(*ids)](const std::filesystem::path& dir) -> Answer {
        const auto send = [&host](std::string_view event, const OrderedJson& payload) {
          // Events leave from the job, off the main thread, so the host's emit must accept that.
          host.emit(std::string(event), payload);
        };
        auto results = install_tools(ids, load_settings(dir), dir, context, send);
        if (!results) return std::unexpected(results.error());
        // Started as an array so that no results answer [] rather than null. A single tool's
        // failure is one of these results; only a failure of the whole install becomes an error
        // above.
        OrderedJson answer = OrderedJson::array();
        for (const InstallResult& result : *results) answer.push_back(to_json(result));
        return answer;
      });
}

void run_app_info(Call& call) {
  auto id = read_text(call, "id");
  if (!id) return call.reply(std::unexpected(id.error()));
  call.run_job([&context = call.context, id = std::move(*id)](const std::filesystem::path& dir) -> Answer {
    auto details = get_details(id, load_settings(dir), context);
    if (!details) return std::unexpected(details.error());
    return to_json(*details);
  });
}

void run_open_link(Call& call) {
  const auto url = read_text(call, "url");
  if (!url) return call.reply(std::unexpected(url.error()));
  const auto opened = open_link(*url);
  if (!opened) return call.reply(std::unexpected(opened.error()));
  call.reply(OrderedJson(nullptr));
}

void run_set_settings(Call& call) {
  const auto value = member(call, "settings");
  if (!value) return call.reply(std::unexpected(value.error()));
  const auto settings = settings_from_json(**value);
  if (!settings) {
    const SettingsFault& fault = settings.error();
    if (fault.kind == SettingsFaultKind::unreadable) {
      return call.reply(std::unexpected(invalid_args(call.command, "settings", fault.message)));
    }
    return call.reply(std::unexpected(fault.message));
  }
  // Storing ends before this call returns, so a job started by a later call reads the new record.
  const auto stored = store_settings(call.data_directory(), *settings);
  if (!stored) return call.reply(std::unexpected(stored.error()));
  // The record is stored first: an entry that cannot follow it leaves the choice stored and says why.
  const auto followed = follow_start_at_login(settings->start_at_login);
  if (!followed) return call.reply(std::unexpected(followed.error()));
  call.reply(OrderedJson(nullptr));
}

struct Command {
  std::string_view name;
  std::string_view arguments;  // the argument object's form, as the terminal's usage text shows it
  void (*run)(Call&);
};

// One row per command. get_state, install and app_info start a job; open_link and set_settings run to
// their end on the calling thread.
constexpr std::array<Command, 5> kCommands = {{
    {"get_state", "", &run_get_state},
    {"install", "{\"ids\":[…]}", &run_install},
    {"app_info", "{\"id\":…}", &run_app_info},
    {"open_link", "{\"url\":…}", &run_open_link},
    {"set_settings", "{\"settings\":{…}}", &run_set_settings},
}};

}  // namespace

// The ending comes from `program` itself: quillbeat-cli has no dot, so its extension is empty and
// nothing is added.
std::filesystem::path desktop_program_beside(const std::filesystem::path& program) {
  return program.parent_path() / (std::string(kDesktopProgramName) + program.extension().string());
}

std::vector<CommandSummary> command_summaries() {
  std::vector<CommandSummary> summaries;
  for (const Command& command : kCommands) summaries.push_back({command.name, command.arguments});
  return summaries;
}

CommandHandler::CommandHandler(HostChannel& host, JobContext context,
                               std::function<std::filesystem::path()> data_directory, std::size_t workers)
    : host_(host),
      context_(std::move(context)),
      data_directory_(std::move(data_directory)),
      pool_(std::make_unique<JobPool>(workers)) {}

// Defined here because unique_ptr needs the complete JobPool type to delete it. Members are
// destroyed in reverse order, so pool_ finishes its running and queued jobs while context_ and
// data_directory_ still exist. Those jobs still post their answers, so the host must outlive the
// handler.
CommandHandler::~CommandHandler() = default;

void CommandHandler::run_job(Job job, CallReply reply) {
  // The job never takes the program down: whatever it throws becomes its answer.
  pool_->submit([this, job = std::move(job), reply = std::move(reply)]() mutable {
    Answer answer;
    try {
      // The folder is worked out on the worker and inside the try, so a throw from data_directory_
      // is answered like one from the job.
      answer = job(data_directory_());
    } catch (...) {
      answer = std::unexpected(describe_failure(std::current_exception()));
    }
    // The posted task holds the reply and the answer but not the handler, so it does not need the
    // handler to still exist.
    host_.post_to_main([reply = std::move(reply), answer = std::move(answer)]() mutable { reply(std::move(answer)); });
  });
}

void CommandHandler::handle_call(const std::string& command, const Json& args, CallReply reply) {
  const auto found = std::ranges::find(kCommands, std::string_view(command), &Command::name);
  if (found == kCommands.end()) return reply(std::unexpected("Command " + command + " not found"));
  // The reply is copied twice, into the Call for direct answers and into run_job for answers from
  // a worker. A body must use one of the two, once, on each path.
  Call call{.command = command,
            .args = args,
            .reply = reply,
            .host = host_,
            .context = context_,
            .data_directory = data_directory_,
            .run_job = [this, reply](Job job) { run_job(std::move(job), reply); }};
  found->run(call);
}

}  // namespace quillbeat
