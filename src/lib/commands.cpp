/*
 * Answers named commands that arrive with JSON arguments. Arguments are checked on the calling
 * thread, and a bad one is answered at once with an error text. get_state, install and app_info
 * then run as jobs on the pool and answer through the host's post_to_main, while open_link and
 * set_settings finish before handle_call returns. Each branch either calls reply itself or hands
 * it to one job. What a job needs from the arguments is copied out first, so it does not depend on
 * the JSON staying alive.
 */
#include "lib/commands.h"

#include "core/details.h"
#include "core/install.h"
#include "lib/job_pool.h"
#include "lib/links.h"
#include "lib/settings_store.h"
#include "lib/snapshot.h"

#include <exception>
#include <utility>

namespace quillbeat {
namespace {

using Answer = std::expected<OrderedJson, std::string>;

// An install call without ids ends up as: invalid args `ids` for command `install`: command
// install missing required key ids.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

// The member `key` of the argument object, or the bridge's missing-key message.
std::expected<const Json*, std::string> member(const Json& args, std::string_view command, std::string_view key) {
  if (args.is_object()) {
    // The pointer leads into args, so it holds only while args lives unchanged. A member set to
    // null counts as found and is left to the caller's own checks.
    if (const auto found = args.find(key); found != args.end()) return &*found;
  }
  return std::unexpected(
      invalid_args(command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
}

std::expected<std::string, std::string> read_text(const Json& args, std::string_view command, std::string_view key) {
  const auto value = member(args, command, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) {
    return std::unexpected(
        invalid_args(command, key, "invalid type: " + describe_json(**value) + ", expected a string"));
  }
  return (*value)->get<std::string>();
}

std::expected<std::vector<std::string>, std::string> read_text_list(const Json& args, std::string_view command,
                                                                    std::string_view key) {
  const auto value = member(args, command, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_array()) {
    return std::unexpected(
        invalid_args(command, key, "invalid type: " + describe_json(**value) + ", expected a sequence"));
  }
  std::vector<std::string> texts;
  texts.reserve((*value)->size());
  for (const Json& element : **value) {
    // One wrong element refuses the whole list: ["a", 5] is an error, while an empty list passes.
    if (!element.is_string()) {
      return std::unexpected(
          invalid_args(command, key, "invalid type: " + describe_json(element) + ", expected a string"));
    }
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

std::string describe_failure(const std::exception_ptr& failure) {
  try {
    // An exception_ptr can't be looked into directly; throwing it again lets the catch clauses
    // sort it by type.
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return std::string("The job ended abnormally: ") + error.what();
  } catch (...) {
    return "The job ended abnormally.";
  }
}

}  // namespace

CommandHandler::CommandHandler(HostChannel& host, JobContext context,
                               std::function<std::filesystem::path()> data_directory, std::size_t workers)
    : host_(host),
      context_(std::move(context)),
      data_directory_(std::move(data_directory)),
      pool_(std::make_unique<JobPool>(workers)) {}

CommandHandler::~CommandHandler() = default;

void CommandHandler::handle_call(const std::string& command, const Json& args, CallReply reply) {
  // A blocking job: runs on the pool, answers on the main thread, and never takes the program down.
  const auto run_job = [this, &reply](std::function<Answer(const std::filesystem::path&)> job) {
    // This moves handle_call's own reply through the captured reference, so a branch must not
    // touch reply after run_job, nor call run_job twice.
    pool_->submit([this, job = std::move(job), reply = std::move(reply)]() mutable {
      Answer answer;
      try {
        // The directory is asked for inside the try, so an exception from that call becomes an
        // error answer too.
        answer = job(data_directory_());
      } catch (...) {
        answer = std::unexpected(describe_failure(std::current_exception()));
      }
      host_.post_to_main(
          [reply = std::move(reply), answer = std::move(answer)]() mutable { reply(std::move(answer)); });
    });
  };

  if (command == "get_state") {
    run_job([this](const std::filesystem::path& dir) -> Answer { return build_snapshot(dir, context_); });
  } else if (command == "install") {
    auto ids = read_text_list(args, command, "ids");
    if (!ids) return reply(std::unexpected(ids.error()));
    run_job([this, ids = std::move(*ids)](const std::filesystem::path& dir) -> Answer {
      const auto send = [this](std::string_view event, const OrderedJson& payload) {
        // Events are not passed through post_to_main: emit runs on whichever thread install_tools
        // calls send from.
        host_.emit(std::string(event), payload);
      };
      // Settings are loaded when the job runs, not when the call came in, so a change stored while
      // it waited in the pool counts.
      auto results = install_tools(ids, load_settings(dir), dir, context_, send);
      if (!results) return std::unexpected(results.error());
      OrderedJson answer = OrderedJson::array();
      for (const InstallResult& result : *results) answer.push_back(to_json(result));
      return answer;
    });
  } else if (command == "app_info") {
    auto id = read_text(args, command, "id");
    if (!id) return reply(std::unexpected(id.error()));
    run_job([this, id = std::move(*id)](const std::filesystem::path& dir) -> Answer {
      auto details = get_details(id, load_settings(dir), context_);
      if (!details) return std::unexpected(details.error());
      return to_json(*details);
    });
  } else if (command == "open_link") {
    const auto url = read_text(args, command, "url");
    if (!url) return reply(std::unexpected(url.error()));
    const auto opened = open_link(*url);
    if (!opened) return reply(std::unexpected(opened.error()));
    // Success with nothing to report is answered with JSON null.
    reply(OrderedJson(nullptr));
  } else if (command == "set_settings") {
    const auto value = member(args, command, "settings");
    if (!value) return reply(std::unexpected(value.error()));
    const auto settings = settings_from_json(**value);
    if (!settings) return reply(std::unexpected(invalid_args(command, "settings", settings.error())));
    // Reached only with settings that parsed, so a refused object leaves the stored ones as they
    // were.
    const auto stored = store_settings(data_directory_(), *settings);
    if (!stored) return reply(std::unexpected(stored.error()));
    reply(OrderedJson(nullptr));
  } else {
    reply(std::unexpected("Command " + command + " not found"));
  }
}

}  // namespace quillbeat
