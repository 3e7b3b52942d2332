// The WebView2 host with a stand-in for the back end: one page file, a handler that answers every
// call with its command's name, and a login run that tells "Probe notice" when QUILLBEAT_PROBE_NOTICE
// is set. The window tests start it under Wine to watch the host itself (its window, the missing
// runtime, one copy per person, the login run) without the catalogue.
#include "lib/host/host.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kIndex = "<!doctype html><title>probe</title><p>probe</p>";

}  // namespace

int main(int argc, char** argv) {
  using namespace quillbeat;
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto ran = run_host(HostStart{
      .mode = launch_mode(arguments),
      .window_config = []() -> std::expected<WindowConfig, std::string> {
        WindowConfig config{
            .title = "Quillbeat",
            .width = 900,
            .height = 660,
            .min_width = 760,
            .min_height = 560,
            .entry = "/index.html",
            .content_security_policy = "default-src 'self'",
            .files = {},
            .icons = {},
            .bridge_script = "",
        };
        config.files.emplace("/index.html", PageFile{"/index.html", "text/html; charset=utf-8", kIndex});
        return config;
      },
      .make_handler = [](HostChannel&) -> CallHandler {
        return [](const std::string& command, const Json&, CallReply reply) { reply(OrderedJson(command)); };
      },
      .login_run = []() -> std::optional<Notice> {
        if (std::getenv("QUILLBEAT_PROBE_NOTICE") == nullptr) return std::nullopt;
        return Notice{"Probe notice", "Nothing to install."};
      },
      .linger = std::chrono::milliseconds(2000),
  });
  if (!ran) {
    std::fprintf(stderr, "error while running Quillbeat: %s\n", ran.error().c_str());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
