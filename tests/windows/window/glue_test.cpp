// The WebView2 host's glue against the stand-in WebView2Loader.dll beside this test (standin/), since
// the WebView2 Runtime cannot run here: the host runs on a thread of its own with a real Win32
// window, and the test plans the runtime's failures, plays the page through the stand-in and reads
// back what the host asked and what it told the person. Every host also keeps the runtime's rules
// (no request to the network, no call from another thread or after Close, no closing or re-creating
// inside ProcessFailed), checked when it ends.
#include "lib/host/bridge.h"
#include "lib/host/host.h"
#include "window/standin/standin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillbeat {
namespace {

using namespace std::chrono_literals;

// The scheme counts as part of the origin: the same host name under http is refused below.
constexpr std::string_view kOrigin = "https://quillbeat.localhost";
// The host is given this text in its configuration and must send it back unchanged in each
// answer's headers.
constexpr std::string_view kPolicy = "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'";
constexpr std::string_view kIndex = "<!doctype html><title>page</title><script src=\"app.js\"></script>";
constexpr std::string_view kScript = "window.started = true;";
// Holds a byte above 0x7F and a CR LF pair, so a body that went through a text conversion would no
// longer compare equal.
constexpr std::string_view kIcon = "\x89PNG\r\n\x1a\n icon";
constexpr std::string_view kBridge = "window.__QUILLBEAT__ = {};";
// An upper limit for waiting, not a delay: eventually() returns as soon as its state holds.
constexpr auto kWait = 30s;

// Waits for `state` to hold, for up to kWait.
bool eventually(const std::function<bool()>& state) {
  // The state is looked at before the clock, so one that already holds returns without sleeping.
  // It runs on the calling thread every 10 ms, so whatever it reads from the host must be safe to
  // read from there.
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (!state()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Keeps the thread the handler ran on, so that a test can compare it with the web view's thread.
struct HandledCall {
  std::string command;
  std::string args;
  DWORD thread;
};

// The buffer starts zeroed, so a window whose class cannot be read gives an empty name, which
// matches none of the classes looked for.
std::wstring class_of(HWND window) {
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  return name;
}

// The message box the thread shows, or null.
HWND message_box_of(DWORD thread) {
  // The callback has to be a plain function without captures, so the result travels through the
  // LPARAM as a pointer to this variable.
  HWND found = nullptr;
  ::EnumThreadWindows(
      thread,
      [](HWND window, LPARAM data) -> BOOL {
        // #32770 is the class Windows gives its dialogs, message boxes included. Returning TRUE
        // goes on to the next window, and FALSE stops at the first match.
        if (class_of(window) != L"#32770") return TRUE;
        *reinterpret_cast<HWND*>(data) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// What a message box says: the longest text among its static controls (the icon's has none).
std::string message_of(HWND box) {
  std::wstring said;
  ::EnumChildWindows(
      box,
      [](HWND child, LPARAM data) -> BOOL {
        // Window class names do not depend on case, so the comparison does not either.
        if (_wcsicmp(class_of(child).c_str(), L"Static") != 0) return TRUE;
        wchar_t text[4096] = {};
        ::GetWindowTextW(child, text, 4096);
        auto& longest = *reinterpret_cast<std::wstring*>(data);
        // Only a strictly longer text replaces the one kept, so empty controls change nothing and
        // a box not yet filled in gives an empty string. told() relies on that to keep waiting.
        if (std::wcslen(text) > longest.size()) longest = text;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&said));
  std::string narrow;
  // Characters outside ASCII become '?', so the result can only match a sentence written in ASCII.
  for (const wchar_t character : said) narrow += static_cast<char>(character < 0x80 ? character : '?');
  return narrow;
}

// Finds the window by its class alone, so only one host may run at a time for the tests to reach
// the right one. The RunningHost destructor waits for its host to end, which keeps them apart.
HWND host_window() { return ::FindWindowW(L"com.quillbeat.app.window", nullptr); }

// The host running on its own thread until the test ends, when its window is closed. Calls "hold"
// keep their reply for release_held(); every other call is answered at once with its arguments, or
// (command "fails") with a failure.
class RunningHost {
 public:
  explicit RunningHost(std::chrono::milliseconds limit = 60s) {
    thread_ = std::thread([this, limit] {
      // Stored before run_host, so that a message box shown while the host starts can already be
      // found by its thread.
      thread_id_ = ::GetCurrentThreadId();
      result_ = run_host(HostStart{
          .mode = LaunchMode::kWindow,
          .window_config = [this]() -> std::expected<WindowConfig, std::string> { return config(); },
          .make_handler = [this](HostChannel& channel) -> CallHandler {
            // Set on the host's thread when it asks for a handler and read by the test's thread,
            // hence the atomic pointer. channel() may be used only after this has happened, which
            // the tests ensure by first requiring ready().
            channel_ = &channel;
            return [this](const std::string& command, const Json& args, CallReply reply) {
              const std::lock_guard lock(mutex_);
              // The arguments are recorded as dumped text, whose keys come out sorted:
              // {"b":1,"a":[2]} is kept as {"a":[2],"b":1}.
              calls_.push_back({command, args.dump(), ::GetCurrentThreadId()});
              if (command == "hold") {
                // The reply outlives this call, so a test can answer after the page that asked has
                // gone.
                held_.push_back(std::move(reply));
              } else if (command == "fails") {
                reply(std::unexpected(std::string("It failed.")));
              } else {
                // Json and OrderedJson are different types, so the arguments go through text to
                // become the answer.
                reply(OrderedJson::parse(args.dump()));
              }
            };
          },
          .login_run = {},
          .linger = {},
          .web_view_limit = limit,
      });
      // Set after result_ is stored, so whoever sees it true may read the result.
      ended_ = true;
    });
    // The page loaded, or the person is being told why not.
    eventually([this] { return standin::ready() || told_now() || ended_; });
  }
  ~RunningHost() {
    if (HWND window = host_window()) ::PostMessageW(window, WM_CLOSE, 0, 0);
    // Joining straight away could wait for good, because a message box holds the host's thread
    // until somebody answers it.
    while (!ended_) {
      // A failure told while the test ran on is read here.
      if (HWND box = message_box_of(thread_id_)) ::PostMessageW(box, WM_COMMAND, IDOK, 0);
      std::this_thread::sleep_for(10ms);
    }
    // result() may have joined the thread already, and joining twice is an error.
    if (thread_.joinable()) thread_.join();
    EXPECT_EQ(standin::network(), std::vector<std::string>{}) << "requests went to the network";
    EXPECT_EQ(standin::broken(), std::vector<std::string>{}) << "calls the runtime refuses";
  }
  // The host's thread and its callbacks hold `this`, so the object must stay where it was made.
  RunningHost(const RunningHost&) = delete;
  RunningHost& operator=(const RunningHost&) = delete;

  // What the host tells the person, once its message box shows, which is then closed; the host's
  // failure once it has ended.
  std::string told() {
    // Each round looks up the box anew and reads its text, so both belong to the same box when the
    // wait ends. If nothing shows within kWait, a placeholder comes back that equals no expected
    // sentence, and the comparison fails with a clear text.
    HWND box = nullptr;
    std::string said;
    // The box shows before its text is filled in.
    if (!eventually(
            [&] { return (box = message_box_of(thread_id_)) != nullptr && !(said = message_of(box)).empty(); })) {
      return "(nothing told)";
    }
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    // The text was read before OK was posted, since the box and its controls go away once it is
    // answered.
    return said;
  }
  // Waits with a limit, so a host that will not end shows up as "(still running)" instead of
  // blocking the test. After a failure told() has to come first, because the host cannot end while
  // its message box is open.
  std::expected<void, std::string> result() {
    if (!eventually([this] { return ended_.load(); })) return std::unexpected(std::string("(still running)"));
    // Joins here as well as in the destructor, whichever comes first, so the host's thread is
    // finished before its result is copied.
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  // Returns a copy made under the lock, because the host's thread may add calls meanwhile.
  std::vector<HandledCall> calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  HostChannel& channel() { return *channel_; }
  // Answers every held call, on the window's thread.
  void release_held() {
    // Returns only after the replies have run on the window's thread, so anything posted
    // afterwards from the test comes later than they do. The reload test depends on that order.
    std::atomic<bool> done = false;
    channel_.load()->post_to_main([this, &done] {
      std::vector<CallReply> held;
      {
        // The lock covers only the swap. The replies then run with the mutex free, so one that led
        // back into the handler would not wait on itself. The swap also leaves held_ empty, so no
        // reply is answered twice.
        const std::lock_guard lock(mutex_);
        held.swap(held_);
      }
      for (CallReply& reply : held) reply(OrderedJson("late"));
      done = true;
    });
    EXPECT_TRUE(eventually([&] { return done.load(); }));
  }

 private:
  // The id is 0 until the host's thread has started, and there is no box to look for before that.
  bool told_now() { return thread_id_ != 0 && message_box_of(thread_id_) != nullptr; }

  // Built afresh each time the host asks, so one host's configuration cannot carry over to the
  // next.
  static WindowConfig config() {
    WindowConfig config{
        .title = "Quillbeat",
        .width = 900,
        .height = 660,
        .min_width = 760,
        .min_height = 560,
        .entry = "/index.html",
        .content_security_policy = std::string(kPolicy),
        .files = {},
        .icons = {},
        .bridge_script = kBridge,
    };
    for (const PageFile& file : {PageFile{"/index.html", "text/html; charset=utf-8", kIndex},
                                 PageFile{"/app.js", "text/javascript; charset=utf-8", kScript},
                                 PageFile{"/icons/vantor.png", "image/png", kIcon}}) {
      // Files are keyed by their path with its leading slash, the same form as `entry`, so
      // /index.html is found under exactly that key.
      config.files.emplace(std::string(file.path), file);
    }
    return config;
  }

  // Started in the constructor's body and not in the initialiser list, so that the members
  // declared below it exist before the host's thread uses them.
  std::thread thread_;
  std::atomic<DWORD> thread_id_{0};
  std::atomic<bool> ended_{false};
  // Not guarded by mutex_: the host's thread writes it before setting ended_, and result() reads
  // it only after seeing that flag.
  std::expected<void, std::string> result_;
  // Guards calls_ and held_, which the window's thread fills while the test's thread reads or
  // empties them.
  std::mutex mutex_;
  std::vector<HandledCall> calls_;
  std::vector<CallReply> held_;
  std::atomic<HostChannel*> channel_{nullptr};
};

std::string address(std::string_view path) { return std::string(kOrigin) + std::string(path); }

// The whole block is compared as one string, so the order of the headers and the line end after
// the last one count. Refusals must carry the same block, with the policy, as the files do.
std::string header_block(std::string_view type) {
  return "Content-Type: " + std::string(type) + "\r\nContent-Security-Policy: " + std::string(kPolicy) +
         "\r\nX-Content-Type-Options: nosniff\r\n";
}

// HRESULT is a signed type and failures are negative, so the cast gives the code its usual
// unsigned form: E_FAIL becomes 0x80004005.
std::string error_code(std::string_view sentence, HRESULT result) {
  return with_error_code(sentence, static_cast<std::uint32_t>(result));
}

class WebViewGlue : public ::testing::Test {
 protected:
  void SetUp() override { standin::reset(); }
};

TEST_F(WebViewGlue, LoadsTheEntryAfterTheBridgeScriptWithItsDataUnderLocalAppData) {
  RunningHost host;
  ASSERT_TRUE(standin::ready());
  // Two things are checked: that the script was registered once, and below that the loaded
  // document really had it. A script registered only after the navigation would pass the first
  // check and fail the second.
  EXPECT_EQ(standin::scripts(), std::vector<std::string>{std::string(kBridge)});
  EXPECT_EQ(standin::navigated(), std::vector<std::string>{address("/index.html")});
  const auto documents = standin::documents();
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(documents[0].uri, address("/index.html"));
  EXPECT_EQ(documents[0].scripts, std::vector<std::string>{std::string(kBridge)}) << "the page ran without its bridge";
  EXPECT_EQ(documents[0].status, 200);
  const std::string folder = standin::user_data_folder();
  EXPECT_TRUE(folder.ends_with("\\com.quillbeat.app\\WebView2")) << folder;
  char local[MAX_PATH] = {};
  // The folder is compared with this process's own LOCALAPPDATA. The check for a length above 0
  // matters because every path starts with an empty string.
  ASSERT_GT(::GetEnvironmentVariableA("LOCALAPPDATA", local, MAX_PATH), 0u);
  EXPECT_TRUE(folder.starts_with(local)) << folder;
  // An ordinary start needs no retry, so a second environment here would mean the first one was
  // given up.
  EXPECT_EQ(standin::environments(), 1);
}

TEST_F(WebViewGlue, ServesEveryPageFileWithThePolicyAndRefusesEverythingElseWhateverAsksForIt) {
  RunningHost host;
  ASSERT_TRUE(standin::ready());
  // A query and a fragment do not change the file, so /index.html?x=1#top gives the entry, while
  // /INDEX.html is refused because paths keep their case. The address under
  // quillbeat.localhost.example.com begins with the very text of kOrigin, so a host that compared
  // only the prefix without its following slash would take it for its own.
  const struct {
    std::string uri;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
    int status;
    std::string type;
    std::string body;
  } cases[] = {
      {address("/index.html"), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, 200, "text/html; charset=utf-8",
       std::string(kIndex)},
      {address("/index.html?x=1#top"), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, 200, "text/html; charset=utf-8",
       std::string(kIndex)},
      {address("/app.js"), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT, 200, "text/javascript; charset=utf-8",
       std::string(kScript)},
      {address("/icons/vantor.png"), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, 200, "image/png", std::string(kIcon)},
      {address("/app.css"), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET, 404, "text/plain; charset=utf-8",
       "Not found."},
      {address("/nope.js"), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT, 404, "text/plain; charset=utf-8", "Not found."},
      {address("/INDEX.html"), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, 404, "text/plain; charset=utf-8",
       "Not found."},
      {"https://example.com/index.html", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, 404, "text/plain; charset=utf-8",
       "Not found."},
      {"https://example.com/track", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST, 404,
       "text/plain; charset=utf-8", "Not found."},
      {"https://example.com/font.woff2", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT, 404, "text/plain; charset=utf-8",
       "Not found."},
      {"https://example.com/clip.mp4", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA, 404, "text/plain; charset=utf-8",
       "Not found."},
      {"wss://example.com/", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET, 404, "text/plain; charset=utf-8",
       "Not found."},
      {"https://quillbeat.localhost.example.com/index.html", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, 404,
       "text/plain; charset=utf-8", "Not found."},
      {"http://quillbeat.localhost/index.html", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER, 404,
       "text/plain; charset=utf-8", "Not found."},
  };
  for (const auto& [uri, context, status, type, body] : cases) {
    const auto response = standin::request(uri, context);
    // No response means that the host left the request alone and the runtime would have fetched
    // it, so there is nothing further to check in that row.
    ASSERT_TRUE(response) << uri << " went to the network";
    EXPECT_EQ(response->status, status) << uri;
    EXPECT_EQ(response->headers, header_block(type)) << uri;
    EXPECT_EQ(response->body, body) << uri;
  }
  // The answer cannot be made (its memory cannot be had): the request still gets an error, without
  // a body, and never goes to the network.
  standin::fail_responses(1);
  // Asks for a file that was served with 200 in the table, so the 500 comes from the planned
  // failure and not from the address.
  const auto refused = standin::request(address("/app.js"), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT);
  ASSERT_TRUE(refused) << "went to the network";
  EXPECT_EQ(refused->status, 500);
  EXPECT_EQ(refused->body, "");
}

TEST_F(WebViewGlue, KeepsThePageOnItsOwnFilesAndDeniesEveryPermission) {
  RunningHost host;
  ASSERT_TRUE(standin::ready());
  // Each address is tried with the flag both ways, because the host needs the same rule in both
  // cases: its own page may load and anything else is cancelled.
  EXPECT_FALSE(standin::navigation_cancelled(address("/index.html"), false));
  EXPECT_FALSE(standin::navigation_cancelled(address("/index.html"), true));
  for (const std::string uri :
       {"https://example.com/", "http://quillbeat.localhost/index.html", "https://quillbeat.localhost.example.com/",
        "file:///C:/windows/win.ini", "javascript:alert(1)", "about:blank"}) {
    EXPECT_TRUE(standin::navigation_cancelled(uri, false)) << uri;
    EXPECT_TRUE(standin::navigation_cancelled(uri, true)) << uri;
  }
  // Even the page's own address may not open a second window, so the request must be marked as
  // handled whatever it asks for.
  for (const std::string& uri : std::vector<std::string>{address("/index.html"), "https://example.com/"}) {
    EXPECT_TRUE(standin::new_window_handled(uri)) << uri;
  }
  // The file is one the page may show as an image, which makes clear that downloading is refused
  // as such and not because of the address.
  EXPECT_TRUE(standin::download_cancelled(address("/icons/vantor.png")));
  // The unknown kind is in the list so that denial is shown to be the general answer, not one that
  // covers only kinds the host knows by name.
  for (const COREWEBVIEW2_PERMISSION_KIND kind :
       {COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, COREWEBVIEW2_PERMISSION_KIND_CAMERA,
        COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS,
        COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION}) {
    EXPECT_EQ(standin::permission(kind), COREWEBVIEW2_PERMISSION_STATE_DENY) << kind;
  }
}

TEST_F(WebViewGlue, TurnsOffWhatThePageDoesNotUse) {
  RunningHost host;
  ASSERT_TRUE(standin::ready());
  const standin::Settings settings = standin::settings();
  EXPECT_EQ(settings.dev_tools, 0);
  EXPECT_EQ(settings.context_menus, 0);
  EXPECT_EQ(settings.status_bar, 0);
  EXPECT_EQ(settings.zoom_control, 0);
  EXPECT_EQ(settings.accelerator_keys, 0);
  EXPECT_EQ(settings.script_dialogs, 0);
  EXPECT_EQ(settings.host_objects, 0);
  EXPECT_EQ(settings.pinch_zoom, 0);
  EXPECT_EQ(settings.swipe_navigation, 0);
  // The one setting that must stay on: the page's calls arrive as web messages, and without them
  // the bridge would be silent.
  EXPECT_EQ(settings.web_messages, 1);
  // Dropping files from outside is switched off on the controller and not in the settings object,
  // so it is checked apart.
  EXPECT_EQ(standin::controller().external_drop, 0);
}

TEST_F(WebViewGlue, DeliversCallsOnTheWindowsThreadAndPostsTheirAnswersBackByNumber) {
  RunningHost host;
  ASSERT_TRUE(standin::ready());
  // Answers are counted from here, so messages posted while the page was loading do not shift the
  // indexes.
  const std::size_t before = standin::posted().size();
  standin::page_posts(address("/index.html"), R"({"id":1,"command":"echo","args":{"b":1,"a":[2]}})");
  standin::page_posts(address("/index.html"), R"({"id":2,"command":"fails","args":{}})");
  // The command is not a string, but the call has a number, so it can be answered: the page gets
  // kUnreadableCall under number 3 and the handler never sees it.
  standin::page_posts(address("/index.html"), R"({"id":3,"command":5,"args":{}})");
  // Not answerable (no number), not from the page's own origin, or not a string as bridge.js posts:
  // never delivered.
  standin::page_posts(address("/index.html"), R"({"command":"echo","args":{}})");
  // The rejected calls carry numbers not used elsewhere in the test, so an answer sent by mistake
  // would show which one slipped through.
  standin::page_posts("https://example.com/", R"({"id":4,"command":"echo","args":{}})");
  standin::page_posts_value(address("/index.html"), R"({"id":6,"command":"echo","args":{}})");
  // Longer than any call bridge.js may send: neither delivered nor answered.
  std::string too_long = R"({"id":5,"command":"echo","args":")";
  // The filler alone reaches kMaxCallBytes, and the JSON around it takes the message past the
  // limit.
  too_long += std::string(kMaxCallBytes, 'x') + R"("})";
  standin::page_posts(address("/index.html"), too_long);

  const auto calls = host.calls();
  // Of the seven messages posted, two reach the handler, and three are answered because the
  // unreadable one gets its answer without it.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].command, "echo");
  EXPECT_EQ(calls[0].args, R"({"a":[2],"b":1})");
  EXPECT_EQ(calls[0].thread, standin::view_thread());
  EXPECT_EQ(calls[1].command, "fails");
  const auto posted = standin::posted();
  // Compared with the exact count, so an extra answer to a rejected call fails here before the
  // single answers are read.
  ASSERT_EQ(posted.size(), before + 3);
  EXPECT_EQ(posted[before].json, numbered_answer(1, OrderedJson::parse(R"({"a":[2],"b":1})")));
  EXPECT_EQ(posted[before + 1].json, numbered_answer(2, std::unexpected(std::string("It failed."))));
  EXPECT_EQ(posted[before + 2].json, numbered_answer(3, std::unexpected(std::string(kUnreadableCall))));
  for (std::size_t i = before; i < posted.size(); ++i) EXPECT_EQ(posted[i].thread, standin::view_thread());
}

TEST_F(WebViewGlue, PostsEventsOnTheWindowsThreadWhicheverThreadSendsThem) {
  RunningHost host;
  ASSERT_TRUE(standin::ready());
  const std::size_t before = standin::posted().size();
  const OrderedJson payload = OrderedJson::parse(R"({"id":"vantor","ok":true})");
  // Sent from a short-lived thread that is neither the test's nor the window's. Joining it shows
  // only that emit has returned; the message is posted later by the window's thread, which is why
  // the next line waits.
  std::thread([&] { host.channel().emit("install-result", payload); }).join();
  ASSERT_TRUE(eventually([&] { return standin::posted().size() > before; }));
  const auto posted = standin::posted();
  // Exactly one more message, so the event was not posted once from each thread.
  ASSERT_EQ(posted.size(), before + 1);
  EXPECT_EQ(posted[before].json, event_message("install-result", payload));
  EXPECT_EQ(posted[before].thread, standin::view_thread());
  EXPECT_NE(posted[before].thread, ::GetCurrentThreadId());
}

// The runtime's failures to make the web view: retried once from a new environment where the
// reference says so, and otherwise told in the program's own words, ending the window with that
// failure.
TEST_F(WebViewGlue, TellsEveryFailureToMakeTheWebViewAfterTheOneRetryTheReferenceAsksFor) {
  const HRESULT kBusy = HRESULT_FROM_WIN32(ERROR_BUSY);
  const HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  const HRESULT kUninstalled = HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED);
  const HRESULT kFull = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
  const HRESULT kExists = HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
  const HRESULT kNoRuntime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const struct {
    // The results of successive attempts, in order. Attempts past the end of a list succeed, so
    // {E_ACCESSDENIED} for the controllers fails once and then loads, while two entries also use
    // up the retry.
    std::vector<HRESULT> environments;
    std::vector<HRESULT> controllers;
    int made;          // environments the host asked for
    // Compared with both the message box and the host's own result, so the two must be the same
    // text. The missing runtime is told without an error code, unlike the other failures in the
    // table.
    std::string told;  // empty: the page loads
  } cases[] = {
      // A controller that fails once is made again from a new environment.
      {{}, {E_ACCESSDENIED}, 2, ""},
      {{}, {kBusy}, 2, ""},
      // Twice: the person is told what failed and what to do.
      {{}, {E_ACCESSDENIED, E_ACCESSDENIED}, 2, error_code(kWebViewDataUnusable, E_ACCESSDENIED)},
      {{}, {kFull, kFull}, 2, error_code(kWebViewDataUnusable, kFull)},
      {{}, {kExists, kExists}, 2, error_code(kWebViewDataUnusable, kExists)},
      {{}, {E_UNEXPECTED, E_UNEXPECTED}, 2, error_code(kWebViewDataUnusable, E_UNEXPECTED)},
      {{}, {kUninstalled, kUninstalled}, 2, error_code(kRuntimeRemoved, kUninstalled)},
      {{}, {kBusy, kBusy}, 2, error_code(kWebViewBusy, kBusy)},
      {{}, {E_FAIL, E_FAIL}, 2, error_code(kWebViewFailed, E_FAIL)},
      // Not retried: the runtime's state forbids it.
      {{}, {kInvalidState}, 1, error_code(kWebViewBusy, kInvalidState)},
      // The environment itself cannot be made.
      {{E_ACCESSDENIED}, {}, 1, error_code(kWebViewDataUnusable, E_ACCESSDENIED)},
      {{kUninstalled}, {}, 1, error_code(kRuntimeRemoved, kUninstalled)},
      {{kNoRuntime}, {}, 1, std::string(kRuntimeMissing)},
  };
  for (const auto& [environments, controllers, made, told] : cases) {
    const std::string row = told.empty() ? "retried, then loaded" : told;
    // The plans have to be in place before RunningHost is made, because its constructor already
    // waits for the outcome. The reset also sets the count of environments back for this row.
    standin::reset();
    standin::plan_environments(environments);
    standin::plan_controllers(controllers);
    RunningHost host;
    if (told.empty()) {
      EXPECT_TRUE(standin::ready()) << row;
      EXPECT_EQ(standin::documents().size(), 1u) << row;
    } else {
      // Reading the message box also dismisses it, which lets the host end, so this comes before
      // result().
      EXPECT_EQ(host.told(), told);
      const auto result = host.result();
      ASSERT_FALSE(result) << row;
      EXPECT_EQ(result.error(), told);
    }
    // Counts the attempts themselves: {E_FAIL, E_FAIL} must stop at 2, and an environment that
    // cannot be made is not tried again, so that gives 1.
    EXPECT_EQ(standin::environments(), made) << row;
  }
}

TEST_F(WebViewGlue, TellsAWebViewThatNeverComesWithinItsTimeLimit) {
  // The controller request neither succeeds nor fails, so only the host's own time limit can end
  // the wait.
  standin::withhold_controller();
  // Half a second keeps the test quick and lies far below kWait, so told() does not give up before
  // the host does.
  RunningHost host(500ms);
  EXPECT_EQ(host.told(), kWebViewTimedOut);
  const auto result = host.result();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kWebViewTimedOut);
  EXPECT_FALSE(standin::ready());
}

// A call the page cannot be without (its files, its bridge, its rule on where it may go) that fails
// is told, never left as a window with a page that does not work.
TEST_F(WebViewGlue, TellsAFailedCallThatWouldLeaveThePageWithoutItsFilesOrBridge) {
  // One method fails per round while the others work, so each of these calls has to be checked by
  // the host itself; a result ignored for any one of them would let the page load.
  for (const std::string method :
       {"get_CoreWebView2", "get_Settings", "put_IsWebMessageEnabled", "AddWebResourceRequestedFilter",
        "add_WebResourceRequested", "add_NavigationStarting", "add_FrameNavigationStarting", "add_NewWindowRequested",
        "add_WebMessageReceived", "add_PermissionRequested", "add_ProcessFailed", "add_DownloadStarting",
        "AddScriptToExecuteOnDocumentCreated", "Navigate"}) {
    standin::reset();
    standin::fail_method(method);
    RunningHost host;
    EXPECT_EQ(host.told(), error_code(kWebViewFailed, E_FAIL)) << method;
    const auto result = host.result();
    ASSERT_FALSE(result) << method;
    EXPECT_EQ(result.error(), error_code(kWebViewFailed, E_FAIL)) << method;
    // No document may have been started, whichever method failed. This holds only if the host
    // navigates after everything else is in place, so moving Navigate earlier breaks it.
    EXPECT_TRUE(standin::documents().empty()) << method;
  }
}

TEST_F(WebViewGlue, ReloadsThePageWhenItsProcessEndsAndDropsTheOldPagesAnswers) {
  RunningHost host;
  ASSERT_TRUE(standin::ready());
  // The handler keeps this reply, so the call is still open when the page's process ends.
  standin::page_posts(address("/index.html"), R"({"id":1,"command":"hold","args":{}})");
  standin::process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  ASSERT_TRUE(eventually([] { return standin::ready(); })) << "the page was not reloaded";
  // One reload and, at the end, still one environment show that the same web view was used again.
  // Losing the browser's process needs a new one instead.
  EXPECT_EQ(standin::reloads(), 1);
  const auto documents = standin::documents();
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_EQ(documents[1].uri, address("/index.html"));
  // The script was registered on the web view before the reload, and the reloaded page must get it
  // too or it would have no bridge.
  EXPECT_EQ(documents[1].scripts, std::vector<std::string>{std::string(kBridge)});
  // The call the old page made is answered after the reload: the new page, whose call 1 is another,
  // never sees it. Events reach the new page.
  const std::size_t before = standin::posted().size();
  // The late replies have run when this returns, and the event is sent after them. A stale answer
  // would therefore be posted before the event, and the count of exactly one more message would
  // catch it.
  host.release_held();
  host.channel().emit("install-result", OrderedJson::parse(R"({"id":"vantor"})"));
  ASSERT_TRUE(eventually([&] { return standin::posted().size() > before; }));
  const auto posted = standin::posted();
  ASSERT_EQ(posted.size(), before + 1);
  EXPECT_EQ(posted[before].json, event_message("install-result", OrderedJson::parse(R"({"id":"vantor"})")));
  EXPECT_EQ(standin::environments(), 1);
}

// With the browser's process gone the old view cannot be reloaded, so the host makes a second
// environment and controller, sets them up as it did the first, and sends later events there.
TEST_F(WebViewGlue, MakesANewWebViewWhenTheBrowsersProcessEnds) {
  RunningHost host;
  ASSERT_TRUE(standin::ready());
  standin::process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  ASSERT_TRUE(eventually([] { return standin::ready(); })) << "no new web view";
  EXPECT_EQ(standin::environments(), 2);
  EXPECT_EQ(standin::controllers(), 2);
  const auto documents = standin::documents();
  ASSERT_EQ(documents.size(), 2u);
  // The script belongs to the view it was added to, so a new view needs it registered again before
  // its page loads.
  EXPECT_EQ(documents[1].scripts, std::vector<std::string>{std::string(kBridge)});
  const std::size_t before = standin::posted().size();
  host.channel().emit("install-result", OrderedJson::parse(R"({"id":"vantor"})"));
  ASSERT_TRUE(eventually([&] { return standin::posted().size() > before; })) << "events do not reach the new view";
  // The other processes recover by themselves.
  for (const COREWEBVIEW2_PROCESS_FAILED_KIND kind :
       {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED,
        COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED}) {
    // None of these failures may lead to a new environment or a reload, which the counts below
    // confirm.
    standin::process_fails(kind);
  }
  EXPECT_TRUE(standin::ready());
  EXPECT_EQ(standin::environments(), 2);
  EXPECT_EQ(standin::reloads(), 0);
}

// Recovery is tried once. A second failure shortly afterwards ends the window with a message, so a
// page that keeps failing is not reloaded over and over. Both kinds of recovery keep to this.
TEST_F(WebViewGlue, TellsASecondFailureOfTheWebViewSoonAfterTheFirst) {
  for (const COREWEBVIEW2_PROCESS_FAILED_KIND kind : {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                                                      COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED}) {
    standin::reset();
    RunningHost host;
    ASSERT_TRUE(standin::ready());
    standin::process_fails(kind);
    // The page has to be back before the second failure, so that this counts as a failure after a
    // recovery and not as part of the first.
    ASSERT_TRUE(eventually([] { return standin::ready(); })) << kind;
    standin::process_fails(kind);
    EXPECT_EQ(host.told(), kWebViewStopped) << kind;
    const auto result = host.result();
    ASSERT_FALSE(result) << kind;
    EXPECT_EQ(result.error(), kWebViewStopped);
  }
}

TEST_F(WebViewGlue, GivesThePageTheKeyboardHidesItWhenMinimisedTellsItOfMovesAndClosesItBeforeTheWindow) {
  {
    // The inner block ends this host, and with it the window, before the closing checks at the end
    // of the test.
    RunningHost host;
    ASSERT_TRUE(standin::ready());
    HWND window = host_window();
    ASSERT_NE(window, nullptr);
    EXPECT_GE(standin::controller().focus, 1) << "the page did not get the keyboard";
    // Activated again (as by the person switching back to it).
    const int focused = standin::controller().focus;
    ::SendMessageW(window, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0);
    ::SendMessageW(window, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), 0);
    // Exactly one more: losing activation must not move the focus to the page, and gaining it must
    // do so once.
    EXPECT_EQ(standin::controller().focus, focused + 1);

    ::ShowWindow(window, SW_MINIMIZE);
    // The controller keeps each visibility it was given, in order, so the last entry is the
    // present state. An empty list means that none was set yet.
    ASSERT_TRUE(eventually([] {
      const auto visible = standin::controller().visible;
      return !visible.empty() && !visible.back();
    })) << "minimised, the view was not hidden";
    ::ShowWindow(window, SW_RESTORE);
    ASSERT_TRUE(eventually([] {
      const auto visible = standin::controller().visible;
      return !visible.empty() && visible.back();
    })) << "restored, the view is hidden";
    // One copy of the record serves the checks of the bounds, so they all look at the same moment.
    const auto controller = standin::controller();
    // Minimised, the bounds were left alone; restored, the view fills the window again.
    for (const RECT& bounds : controller.bounds) {
      // A minimised window has an empty client area, so passing its size on would have left a zero
      // rectangle in this list.
      EXPECT_TRUE(bounds.right > 0 && bounds.bottom > 0) << "bounds of " << bounds.right << " by " << bounds.bottom;
    }
    RECT client{};
    ::GetClientRect(window, &client);
    ASSERT_FALSE(controller.bounds.empty());
    EXPECT_EQ(controller.bounds.back().right, client.right);
    EXPECT_EQ(controller.bounds.back().bottom, client.bottom);
    // Without this, two sizes of 0 would be equal and pass the comparison with the view's bounds.
    EXPECT_GT(client.right, 0);

    // Counted anew here, since showing and restoring the window may already have reported moves.
    const int moves = standin::controller().moves;
    // The window shifts by 40 and 30 pixels from where it stands. SWP_NOSIZE makes the two zeros
    // for its size be ignored, so the position alone changes and no resize can account for the
    // report.
    RECT place{};
    ::GetWindowRect(window, &place);
    ::SetWindowPos(window, nullptr, place.left + 40, place.top + 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_GT(standin::controller().moves, moves) << "a move was not told to the view";
  }
  // Read after the host has ended, when a view that was never closed or was closed twice would
  // show.
  EXPECT_EQ(standin::controller().closes, 1);
  // The one close must have happened while the window still existed, so the host has to close the
  // view before it lets the window be destroyed.
  EXPECT_EQ(standin::controller().closes_while_shown, 1) << "the view was closed after its window went";
}

}  // namespace
}  // namespace quillbeat
