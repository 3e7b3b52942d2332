/*
 * Sorts the app's command line into a help, version or run request and supplies the texts for the
 * first two. Words are matched wherever they stand, and nothing is refused: what asks for neither
 * text becomes a run. Only then does launch_mode choose the mode.
 */
#include "app/app_arguments.h"

#include "core/build_config.h"

#include <algorithm>

namespace quillbeat {
namespace {

bool any_of(std::span<const std::string_view> arguments, std::initializer_list<std::string_view> wanted) {
  // Whole words are compared, case included, so "--helpme" does not count as "--help"; an empty
  // command line matches nothing.
  return std::ranges::any_of(
      arguments, [&](std::string_view argument) { return std::ranges::find(wanted, argument) != wanted.end(); });
}

}  // namespace

AppRequest read_app_arguments(std::span<const std::string_view> arguments) {
  // Help is tested first, so "--version -h" gives help whatever the order of the words.
  if (any_of(arguments, {"--help", "-h"}))
    return AppRequest{.kind = AppRequest::Kind::kHelp, .mode = LaunchMode::kWindow};
  if (any_of(arguments, {"--version"}))
    return AppRequest{.kind = AppRequest::Kind::kVersion, .mode = LaunchMode::kWindow};
  return AppRequest{.kind = AppRequest::Kind::kRun, .mode = launch_mode(arguments)};
}

std::string app_usage() {
  // The product name is joined in at compile time, so the macro must expand to a string literal.
  return "usage: quillbeat [--at-login]\n"
         "       quillbeat --help | --version\n"
         "Without options, opens the window (or brings the open one forward).\n"
         "  --at-login  what the start-at-login entry runs: at login " QUILLBEAT_PRODUCT_NAME
         " starts without a window, checks\n"
         "              for updates quietly, installs them when \"keep my tools up to date\" is on, and tells\n"
         "              through a notification, which opens the window when chosen\n"
         "  --help      shows this and ends\n"
         "  --version   shows the name and version and ends\n"
         "Other arguments are ignored. For the commands from a terminal, see quillbeat-cli --help.\n";
}

std::string app_version() { return "quillbeat " + std::string(build::kProgramVersion) + "\n"; }

}  // namespace quillbeat
