// quillbeat-sign-standins, the same tool for the release check's tests: macOS images opened through the
// stand-ins of tools/standins, and a fixed budget of 3 seconds.
#include "check/placement.h"
#include "commands.h"

#include <chrono>
#include <filesystem>

int main(int argc, char** argv) {
  using namespace quillbeat;
  const std::filesystem::path standins(QUILLBEAT_STANDIN_DIR);
  const os::MacPrograms programs{
      .plutil = standins / "plutil", .hdiutil = standins / "hdiutil", .ditto = standins / "ditto"};
  return sign::run_tool(argc, argv, {.programs = programs, .budget_fixed_part = std::chrono::seconds(3)});
}
