// What both hosts share, without a window: calls read and answered once through a fake transport, the
// event channel with and without a view, the windows' shared parts made once, and the login run's
// thread, with a channel whose main thread is the test's own (its tasks run when the test says).
#include "lib/host/shared_host.h"

#include "lib/host/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillbeat {
namespace {

// The test's thread is the main thread: posted tasks wait until run_tasks.
class FakeChannel final : public ViewChannel {
 public:
  // Tests call this from other threads too, through emit and the login run, so the list is locked.
  void post_to_main(std::function<void()> task) override {
    const std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Runs what has been posted so far and returns how many tasks that was, so a test can check that
  // something was queued.
  int run_tasks() {
    std::vector<std::function<void()>> tasks;
    {
      const std::lock_guard lock(mutex_);
      // The list is taken out under the lock and run after it is released. A task that posts again
      // would otherwise lock a mutex its own thread already holds; this way its new task waits for
      // the next run.
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
    return static_cast<int>(tasks.size());
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
};

struct Delivered {
  std::string command;
  std::string args;
};

// A handler that answers with its arguments, twice for "twice", later for "later" (kept in `held`),
// and never for "never".
struct Handler {
  // Filled before the reply is made, so calls that are never answered are counted as well.
  std::vector<Delivered> delivered;
  std::vector<CallReply> held;
  // The returned function points back to this Handler, which must therefore outlive it.
  CallHandler get() {
    return [this](const std::string& command, const Json& args, CallReply reply) {
      delivered.push_back({command, args.dump()});
      if (command == "later") {
        held.push_back(std::move(reply));
      } else if (command != "never") {
        // Json and OrderedJson are different types, so the arguments cross over as text.
        reply(OrderedJson::parse(args.dump()));
        // A second reply to the same call, of the other kind: the tests expect it to vanish
        // without reaching the page.
        if (command == "twice") reply(std::unexpected(std::string("Again.")));
      }
    };
  }
};

struct CallCase {
  std::string text;
  std::vector<std::string> sent;  // what the page gets
  std::size_t delivered;          // calls the handler sees
};

// For "twice" the page gets the first answer and not the error that follows. An unreadable call is
// answered without the handler seeing it, hence one text sent and 0 delivered. A handler that does
// not reply leaves the page with nothing, as no answer is made up for it.
TEST(SharedHost, AnswersEveryCallOverAChannelWithRepliesExactlyOnce) {
  const std::string unreadable = encode_answer(std::unexpected(std::string(kUnreadableCall)));
  const CallCase cases[] = {
      {R"({"command":"echo","args":{"a":1}})", {encode_answer(OrderedJson::parse(R"({"a":1})"))}, 1},
      {R"({"command":"twice","args":[]})", {encode_answer(OrderedJson::array())}, 1},
      {R"({"command":"never","args":{}})", {}, 1},
      {R"({"command":5,"args":{}})", {unreadable}, 0},
      {"not json", {unreadable}, 0},
      {"", {unreadable}, 0},
  };
  for (const auto& [text, sent, delivered] : cases) {
    // A new handler and list for each case keep the counts from adding up across cases.
    Handler handler;
    std::vector<std::string> got;
    deliver_call(handler.get(), text, [&got](std::string answer) { got.push_back(std::move(answer)); });
    EXPECT_EQ(got, sent) << text;
    EXPECT_EQ(handler.delivered.size(), delivered) << text;
  }
}

// The number decides whether the page hears anything. With a number, a bad call gets a refusal
// under it, as 6 does. Without a usable one, a readable echo call is dropped too and the handler
// does not run, because there is nothing to address an answer to.
TEST(SharedHost, AnswersNumberedCallsByNumberOnceAndDropsThoseWithoutOne) {
  const CallCase cases[] = {
      {R"({"id":4,"command":"echo","args":{"b":[2]}})", {numbered_answer(4, OrderedJson::parse(R"({"b":[2]})"))}, 1},
      {R"({"id":5,"command":"twice","args":{}})", {numbered_answer(5, OrderedJson::object())}, 1},
      {R"({"id":6,"command":5,"args":{}})", {numbered_answer(6, std::unexpected(std::string(kUnreadableCall)))}, 0},
      {R"({"command":"echo","args":{}})", {}, 0},
      {R"({"id":0,"command":"echo","args":{}})", {}, 0},
      {"not json", {}, 0},
  };
  for (const auto& [text, sent, delivered] : cases) {
    Handler handler;
    std::vector<std::string> got;
    deliver_numbered_call(handler.get(), text, [&got](std::string answer) { got.push_back(std::move(answer)); });
    EXPECT_EQ(got, sent) << text;
    EXPECT_EQ(handler.delivered.size(), delivered) << text;
  }
  // A later answer is still sent once, by its call's number.
  Handler handler;
  std::vector<std::string> got;
  deliver_numbered_call(handler.get(), R"({"id":9,"command":"later","args":{}})",
                        [&got](std::string answer) { got.push_back(std::move(answer)); });
  // Makes sure that the reply was kept before held[0] is used.
  ASSERT_EQ(handler.held.size(), 1u);
  EXPECT_TRUE(got.empty());
  // deliver_numbered_call has returned by now and the sender passed to it was a temporary, so the
  // reply must hold on to the sender and to number 9 by itself.
  handler.held[0](OrderedJson("done"));
  handler.held[0](OrderedJson("again"));
  EXPECT_EQ(got, std::vector<std::string>{numbered_answer(9, OrderedJson("done"))});
}

TEST(SharedHost, SendsEventsOnTheMainThreadOnlyWhileAViewIsAttached) {
  FakeChannel channel;
  std::vector<std::string> sent;
  // The event name arrives as a view and is copied into a string, since the list is read after the
  // call has ended.
  const auto sender = [&sent](std::string_view event, const OrderedJson& payload) {
    sent.push_back(std::string(event) + " " + payload.dump());
  };
  // Before any view, and between views: dropped.
  channel.emit("install-result", OrderedJson::parse(R"({"id":"a"})"));
  // Event "a" was emitted with no view attached; running the tasks now, before attach, shows that
  // it is not saved up for the next view.
  channel.run_tasks();
  channel.attach(sender);
  // The join comes first, so when the list is checked the emit has surely finished and an empty
  // list means that it was queued, not sent from the other thread.
  std::thread([&] { channel.emit("install-result", OrderedJson::parse(R"({"id":"b"})")); }).join();
  EXPECT_TRUE(sent.empty()) << "sent before the main thread ran it";
  EXPECT_EQ(channel.run_tasks(), 1);
  // An event sent while a view was attached but delivered after it went is dropped too.
  channel.emit("install-result", OrderedJson::parse(R"({"id":"c"})"));
  // Detaching before the tasks run is the point: whether a view is there must be looked up when
  // the task runs, not when the event is emitted.
  channel.detach();
  channel.run_tasks();
  EXPECT_EQ(sent, std::vector<std::string>{R"(install-result {"id":"b"})"});
}

// Builds a window start that counts how often its handler is made. The counter is held by
// reference, so it must outlive the returned HostStart.
HostStart start_with(std::function<std::expected<WindowConfig, std::string>()> config, int& handlers_made) {
  return HostStart{
      .mode = LaunchMode::kWindow,
      .window_config = std::move(config),
      .make_handler = [&handlers_made](HostChannel&) -> CallHandler {
        ++handlers_made;
        return [](const std::string&, const Json&, CallReply reply) { reply(OrderedJson("handled")); };
      },
      .login_run = {},
      .linger = {},
  };
}

TEST(SharedHost, MakesWhatTheWindowsShareOnceOrPassesOnWhyItCannot) {
  FakeChannel channel;
  int configs = 0;
  int handlers = 0;
  const HostStart start = start_with(
      [&configs]() -> std::expected<WindowConfig, std::string> {
        ++configs;
        WindowConfig config;
        config.title = "Quillbeat";
        config.entry = "/index.html";
        config.content_security_policy = "default-src 'self'";
        config.files.emplace("/index.html", PageFile{"/index.html", "text/html; charset=utf-8", "packed"});
        return config;
      },
      handlers);
  // Starts empty and is filled by the first prepare_windows; the second call finds it filled, so
  // both counters stay at 1.
  std::optional<SharedWindows> windows;
  ASSERT_TRUE(prepare_windows(windows, start, "https://quillbeat.localhost", channel));
  ASSERT_TRUE(prepare_windows(windows, start, "https://quillbeat.localhost", channel));
  EXPECT_EQ(configs, 1);
  EXPECT_EQ(handlers, 1);
  EXPECT_EQ(windows->config.title, "Quillbeat");
  EXPECT_EQ(windows->pages.address_of("/index.html"), "https://quillbeat.localhost/index.html");
  // The page server serves that origin's files (their unpacking is page_server_test's).
  EXPECT_EQ(windows->pages.decide(NavigationKind::kSameView, "https://quillbeat.localhost/index.html"),
            NavigationDecision::kAllow);
  // The origin passed to prepare_windows is the one that counts, so an address with another scheme
  // is foreign to these pages.
  EXPECT_EQ(windows->pages.decide(NavigationKind::kSameView, "quillbeat://localhost/index.html"),
            NavigationDecision::kRefuse);
  // Asks for a path that is not in the table, because the one file there holds the plain word
  // packed, which is no Brotli stream.
  EXPECT_EQ(windows->pages.answer("https://quillbeat.localhost/nope.html").status, 404);

  int refused_handlers = 0;
  const HostStart refused = start_with(
      []() -> std::expected<WindowConfig, std::string> {
        return std::unexpected(std::string("unable to create thread with 8MiB stack"));
      },
      refused_handlers);
  std::optional<SharedWindows> none;
  // The config is asked for before the handler is made. When it fails, its error comes back word
  // for word, the optional stays empty and no handler is made.
  const auto prepared = prepare_windows(none, refused, "https://quillbeat.localhost", channel);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), "unable to create thread with 8MiB stack");
  EXPECT_FALSE(none);
  EXPECT_EQ(refused_handlers, 0);
}

TEST(SharedHost, RunsTheLoginRunOnAThreadOfItsOwnAndHandsItsNoticeToTheMainThread) {
  // Both ways a run can end are tried: with a notice and with an exception.
  for (const bool throws : {false, true}) {
    FakeChannel channel;
    // Atomic because the login thread writes it and the test's thread reads it.
    std::atomic<std::thread::id> ran_on;
    HostStart start{
        .mode = LaunchMode::kAtLogin,
        .window_config = {},
        .make_handler = {},
        .login_run = [&ran_on, throws]() -> std::optional<Notice> {
          ran_on = std::this_thread::get_id();
          // An exception that left a std::thread's function would end the whole process, so it has
          // to be caught on that thread; it reaches the main thread as an empty notice.
          if (throws) throw std::runtime_error("inside");
          return Notice{"Quillbeat", "Nothing to install."};
        },
        .linger = {},
    };
    // Declared after the start and the channel it is given, so it is destroyed before them.
    LoginRunThread login;
    std::vector<std::optional<Notice>> finished;
    // The callback runs inside run_tasks on the test's own thread, so the list needs no lock.
    login.start(start, channel, [&finished](std::optional<Notice> notice) { finished.push_back(std::move(notice)); });
    // Its end reaches the main thread as one task, which waits for the thread.
    while (channel.run_tasks() == 0) std::this_thread::yield();
    EXPECT_NE(ran_on.load(), std::this_thread::get_id());
    ASSERT_EQ(finished.size(), 1u);
    if (throws) {
      EXPECT_EQ(finished[0], std::nullopt);
    } else {
      // The extra parentheses keep the comma inside the braces from splitting the macro's
      // arguments.
      EXPECT_EQ(finished[0], (Notice{"Quillbeat", "Nothing to install."}));
    }
  }
}

}  // namespace
}  // namespace quillbeat
