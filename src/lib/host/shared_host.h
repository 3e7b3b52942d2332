// What both web-view hosts do the same way, whatever carries their messages: a page call read and
// answered exactly once, the event channel that sends only while a view is attached, the parts every
// window shares made once, and the login run's thread. A host supplies only its transport: how an
// answer or an event reaches its page and how a task reaches the main thread. Everything here runs
// on the main thread, but for ViewChannel's HostChannel calls and the login run's own thread.
#pragma once

#include "core/text/json.h"
#include "lib/host/host.h"
#include "lib/host/host_channel.h"
#include "lib/host/notice.h"
#include "lib/host/page_server.h"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace quillbeat {

// Sends the text of one answer to the page.
using AnswerSender = std::function<void(std::string text)>;

// One call as bridge.js posts it over a channel with replies (decode_call) delivered to `handler`, and
// its answer's text (encode_answer) sent through `send` exactly once: a text that is not a call is
// answered kUnreadableCall without reaching the handler, and a second answer from the handler is
// dropped.
void deliver_call(const CallHandler& handler, std::string_view text, AnswerSender send);

// The same over a channel without replies (decode_numbered_call): the answer is numbered_answer's text.
// A text without a call number is dropped, unanswered and undelivered.
void deliver_numbered_call(const CallHandler& handler, std::string_view text, AnswerSender send);

// The event channel to the page: emit is safe from any thread and reaches the page on the main thread
// through the sender attached at that moment; with none attached (no window, or between web views) the
// event is dropped. A host adds only post_to_main.
class ViewChannel : public HostChannel {
 public:
  using EventSender = std::function<void(std::string_view event, const OrderedJson& payload)>;

  void emit(std::string event, OrderedJson payload) final;
  // Main thread only.
  void attach(EventSender send) { send_ = std::move(send); }
  void detach() { send_ = nullptr; }

 private:
  EventSender send_;
};

// What every window shares: the configuration, the page server for its files at `origin`, and the
// command handler.
struct SharedWindows {
  SharedWindows(WindowConfig config, std::string origin);
  SharedWindows(const SharedWindows&) = delete;
  SharedWindows& operator=(const SharedWindows&) = delete;

  WindowConfig config;
  PageServer pages;  // serves config.files
  CallHandler handler;
};

// Makes `windows` the first time a window opens, from `start` (its configuration, then its handler
// with `channel`), and leaves it as it is after that. The configuration's failure, as window_config
// gives it, when it cannot be had; then nothing is made.
[[nodiscard]] std::expected<void, std::string> prepare_windows(std::optional<SharedWindows>& windows,
                                                               const HostStart& start, std::string_view origin,
                                                               HostChannel& channel);

// The login run on a thread of its own. `finished` gets its notice on the main thread (through
// `channel`) once the thread has ended; a run that throws has nothing to tell.
class LoginRunThread {
 public:
  LoginRunThread() = default;
  ~LoginRunThread() { join(); }
  LoginRunThread(const LoginRunThread&) = delete;
  LoginRunThread& operator=(const LoginRunThread&) = delete;

  void start(const HostStart& start, HostChannel& channel, std::function<void(std::optional<Notice>)> finished);
  // Waits for the thread, if one was started and not yet waited for.
  void join();

 private:
  std::thread thread_;
};

}  // namespace quillbeat
