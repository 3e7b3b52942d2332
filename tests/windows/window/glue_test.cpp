// The WebView2 host's glue against the stand-in WebView2Loader.dll beside this test (standin/), since
// the WebView2 Runtime cannot run here: the host runs on a thread of its own with a real Win32
// window, and the test plays the page through the stand-in and reads back what the host asked.
#include "lib/host/bridge.h"
#include "lib/host/host.h"
#include "window/standin/standin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillbeat {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kOrigin = "https://quillbeat.localhost";
constexpr std::string_view kPolicy = "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'";
constexpr std::string_view kIndex = "<!doctype html><title>page</title><script src=\"app.js\"></script>";
constexpr std::string_view kScript = "window.started = true;";
constexpr std::string_view kIcon = "\x89PNG\r\n\x1a\n icon";
constexpr std::string_view kBridge = "window.__QUILLBEAT__ = {};";

struct HandledCall {
  std::string command;
  std::string args;
  DWORD thread;
};

// The host running on its own thread until the test ends, when its window is closed.
class RunningHost {
 public:
  RunningHost() {
    thread_ = std::thread([this] {
      result_ = run_host(HostStart{
          .mode = LaunchMode::kWindow,
          .window_config = [this]() -> std::expected<WindowConfig, std::string> { return config(); },
          .make_handler = [this](HostChannel& channel) -> CallHandler {
            channel_ = &channel;
            return [this](const std::string& command, const Json& args, CallReply reply) {
              {
                const std::lock_guard lock(mutex_);
                calls_.push_back({command, args.dump(), ::GetCurrentThreadId()});
              }
              if (command == "fails") {
                reply(std::unexpected(std::string("It failed.")));
              } else {
                reply(OrderedJson::parse(args.dump()));
              }
            };
          },
          .login_run = {},
          .linger = {},
      });
    });
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!standin::ready() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  }
  ~RunningHost() {
    if (HWND window = ::FindWindowW(L"com.quillbeat.app.window", nullptr)) ::PostMessageW(window, WM_CLOSE, 0, 0);
    thread_.join();
  }
  RunningHost(const RunningHost&) = delete;
  RunningHost& operator=(const RunningHost&) = delete;

  std::vector<HandledCall> calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  HostChannel& channel() { return *channel_; }

 private:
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
      config.files.emplace(std::string(file.path), file);
    }
    return config;
  }

  std::thread thread_;
  std::expected<void, std::string> result_;
  std::mutex mutex_;
  std::vector<HandledCall> calls_;
  std::atomic<HostChannel*> channel_{nullptr};
};

std::string address(std::string_view path) { return std::string(kOrigin) + std::string(path); }

std::string header_block(std::string_view type) {
  return "Content-Type: " + std::string(type) + "\r\nContent-Security-Policy: " + std::string(kPolicy) +
         "\r\nX-Content-Type-Options: nosniff\r\n";
}

TEST(WebViewGlue, LoadsTheEntryAfterTheBridgeScriptWithItsDataUnderLocalAppData) {
  RunningHost host;
  ASSERT_TRUE(standin::ready());
  EXPECT_EQ(standin::scripts(), std::vector<std::string>{std::string(kBridge)});
  EXPECT_EQ(standin::navigated(), std::vector<std::string>{address("/index.html")});
  const std::string folder = standin::user_data_folder();
  EXPECT_TRUE(folder.ends_with("\\com.quillbeat.app\\WebView2")) << folder;
  char local[MAX_PATH] = {};
  ASSERT_GT(::GetEnvironmentVariableA("LOCALAPPDATA", local, MAX_PATH), 0u);
  EXPECT_TRUE(folder.starts_with(local)) << folder;
}

TEST(WebViewGlue, ServesEveryPageFileWithThePolicyAndRefusesEverythingElse) {
  RunningHost host;
  ASSERT_TRUE(standin::ready());
  EXPECT_EQ(standin::filters(), std::vector<std::string>{"*"});
  const struct {
    std::string uri;
    int status;
    std::string type;
    std::string body;
  } cases[] = {
      {address("/index.html"), 200, "text/html; charset=utf-8", std::string(kIndex)},
      {address("/index.html?x=1#top"), 200, "text/html; charset=utf-8", std::string(kIndex)},
      {address("/app.js"), 200, "text/javascript; charset=utf-8", std::string(kScript)},
      {address("/icons/vantor.png"), 200, "image/png", std::string(kIcon)},
      {address("/nope.js"), 404, "text/plain; charset=utf-8", "Not found."},
      {address("/INDEX.html"), 404, "text/plain; charset=utf-8", "Not found."},
      {"https://example.com/index.html", 404, "text/plain; charset=utf-8", "Not found."},
      {"https://quillbeat.localhost.example.com/index.html", 404, "text/plain; charset=utf-8", "Not found."},
      {"http://quillbeat.localhost/index.html", 404, "text/plain; charset=utf-8", "Not found."},
  };
  for (const auto& [uri, status, type, body] : cases) {
    const auto response = standin::request(uri);
    ASSERT_TRUE(response) << uri;
    EXPECT_EQ(response->status, status) << uri;
    EXPECT_EQ(response->headers, header_block(type)) << uri;
    EXPECT_EQ(response->body, body) << uri;
  }
}

TEST(WebViewGlue, KeepsThePageOnItsOwnFiles) {
  RunningHost host;
  ASSERT_TRUE(standin::ready());
  EXPECT_FALSE(standin::navigation_cancelled(address("/index.html"), false));
  EXPECT_FALSE(standin::navigation_cancelled(address("/index.html"), true));
  for (const std::string uri :
       {"https://example.com/", "http://quillbeat.localhost/index.html", "https://quillbeat.localhost.example.com/",
        "file:///C:/windows/win.ini", "javascript:alert(1)", "about:blank"}) {
    EXPECT_TRUE(standin::navigation_cancelled(uri, false)) << uri;
    EXPECT_TRUE(standin::navigation_cancelled(uri, true)) << uri;
  }
  for (const std::string& uri : std::vector<std::string>{address("/index.html"), "https://example.com/"}) {
    EXPECT_TRUE(standin::new_window_handled(uri)) << uri;
  }
  EXPECT_TRUE(standin::download_cancelled(address("/icons/vantor.png")));
}

TEST(WebViewGlue, TurnsOffDeveloperToolsMenusStatusBarZoomAndAcceleratorKeys) {
  RunningHost host;
  ASSERT_TRUE(standin::ready());
  const standin::Settings settings = standin::settings();
  EXPECT_EQ(settings.dev_tools, 0);
  EXPECT_EQ(settings.context_menus, 0);
  EXPECT_EQ(settings.status_bar, 0);
  EXPECT_EQ(settings.zoom_control, 0);
  EXPECT_EQ(settings.accelerator_keys, 0);
  EXPECT_EQ(settings.web_messages, 1);
}

TEST(WebViewGlue, DeliversCallsOnTheWindowsThreadAndPostsTheirAnswersBackByNumber) {
  RunningHost host;
  ASSERT_TRUE(standin::ready());
  const std::size_t before = standin::posted().size();
  standin::page_posts(address("/index.html"), R"({"id":1,"command":"echo","args":{"b":1,"a":[2]}})");
  standin::page_posts(address("/index.html"), R"({"id":2,"command":"fails","args":{}})");
  standin::page_posts(address("/index.html"), R"({"id":3,"command":5,"args":{}})");
  // Not answerable (no number), or not from the page's own origin: never delivered.
  standin::page_posts(address("/index.html"), R"({"command":"echo","args":{}})");
  standin::page_posts("https://example.com/", R"({"id":4,"command":"echo","args":{}})");
  // Longer than any call bridge.js may send: neither delivered nor answered.
  std::string too_long = R"({"id":5,"command":"echo","args":")";
  too_long += std::string(kMaxCallBytes, 'x') + R"("})";
  standin::page_posts(address("/index.html"), too_long);

  const auto calls = host.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].command, "echo");
  EXPECT_EQ(calls[0].args, R"({"a":[2],"b":1})");
  EXPECT_EQ(calls[0].thread, standin::view_thread());
  EXPECT_EQ(calls[1].command, "fails");
  const auto posted = standin::posted();
  ASSERT_EQ(posted.size(), before + 3);
  EXPECT_EQ(posted[before].json, numbered_answer(1, OrderedJson::parse(R"({"a":[2],"b":1})")));
  EXPECT_EQ(posted[before + 1].json, numbered_answer(2, std::unexpected(std::string("It failed."))));
  EXPECT_EQ(posted[before + 2].json, numbered_answer(3, std::unexpected(std::string(kUnreadableCall))));
  for (std::size_t i = before; i < posted.size(); ++i) EXPECT_EQ(posted[i].thread, standin::view_thread());
}

TEST(WebViewGlue, PostsEventsOnTheWindowsThreadWhicheverThreadSendsThem) {
  RunningHost host;
  ASSERT_TRUE(standin::ready());
  const std::size_t before = standin::posted().size();
  const OrderedJson payload = OrderedJson::parse(R"({"id":"vantor","ok":true})");
  std::thread([&] { host.channel().emit("install-result", payload); }).join();
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (standin::posted().size() == before && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  const auto posted = standin::posted();
  ASSERT_EQ(posted.size(), before + 1);
  EXPECT_EQ(posted[before].json, event_message("install-result", payload));
  EXPECT_EQ(posted[before].thread, standin::view_thread());
  EXPECT_NE(posted[before].thread, ::GetCurrentThreadId());
}

}  // namespace
}  // namespace quillbeat
