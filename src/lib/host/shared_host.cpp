/*
 * Carries page calls to the command handler and their answers back, events to the attached view,
 * and the login run's notice to the main thread. Both kinds of call take one path: the text is
 * decoded, the reply is wrapped to send once, and then either the handler gets the command or the
 * reply gets the decoding error. Events and the notice change threads through post_to_main.
 */
#include "lib/host/shared_host.h"

#include "lib/host/bridge.h"

#include <memory>
#include <utility>

namespace quillbeat {
namespace {

using Answer = std::expected<OrderedJson, std::string>;

// A reply that reaches the page once, in the form `encode` gives; later answers are dropped.
CallReply reply_once(AnswerSender send, std::function<std::string(const Answer&)> encode) {
  // On the heap because a std::function can be copied: the copies share one flag, so an answer
  // through one silences the rest.
  auto answered = std::make_shared<bool>(false);
  return [answered, send = std::move(send), encode = std::move(encode)](Answer answer) {
    if (std::exchange(*answered, true)) return;
    send(encode(answer));
  };
}

void deliver(const CallHandler& handler, std::expected<PageCall, std::string> call, CallReply reply) {
  if (!call) {
    reply(std::unexpected(call.error()));
    return;
  }
  handler(call->command, call->args, std::move(reply));
}

}  // namespace

void deliver_call(const CallHandler& handler, std::string_view text, AnswerSender send) {
  deliver(handler, decode_call(text),
          reply_once(std::move(send), [](const Answer& answer) { return encode_answer(answer); }));
}

void deliver_numbered_call(const CallHandler& handler, std::string_view text, AnswerSender send) {
  auto numbered = decode_numbered_call(text);
  if (!numbered) return;
  deliver(handler, std::move(numbered->call), reply_once(std::move(send), [id = numbered->id](const Answer& answer) {
            return numbered_answer(id, answer);
          }));
}

void ViewChannel::emit(std::string event, OrderedJson payload) {
  post_to_main([this, event = std::move(event), payload = std::move(payload)] {
    if (send_) send_(event, payload);
  });
}

SharedWindows::SharedWindows(WindowConfig config, std::string origin)
    : config(std::move(config)), pages(std::move(origin), this->config.files, this->config.content_security_policy) {}

std::expected<void, std::string> prepare_windows(std::optional<SharedWindows>& windows, const HostStart& start,
                                                 std::string_view origin, HostChannel& channel) {
  if (windows) return {};
  auto config = start.window_config();
  if (!config) return std::unexpected(config.error());
  windows.emplace(std::move(*config), std::string(origin));
  windows->handler = start.make_handler(channel);
  return {};
}

void LoginRunThread::start(const HostStart& start, HostChannel& channel,
                           std::function<void(std::optional<Notice>)> finished) {
  // Both references are used on the new thread, so they must outlive it.
  thread_ = std::thread([this, &start, &channel, finished = std::move(finished)]() mutable {
    std::optional<Notice> notice;
    try {
      notice = start.login_run();
    } catch (...) {
      // A run that fails inside has nothing it can tell.
    }
    channel.post_to_main([this, finished = std::move(finished), notice = std::move(notice)] {
      // Joining first leaves thread_ empty, so `finished` may start another run.
      join();
      finished(notice);
    });
  });
}

void LoginRunThread::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace quillbeat
