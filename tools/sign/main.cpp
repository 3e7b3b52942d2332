// quillbeat-sign, the maker's tool: the release check opens macOS images with the build's own programs
// and gives each download the install's fixed budget.
#include "check/placement.h"
#include "commands.h"

#include "core/install/download.h"

int main(int argc, char** argv) {
  using namespace quillbeat;
  return sign::run_tool(argc, argv, {.programs = os::build_mac_programs(), .budget_fixed_part = kDownloadBudgetBase});
}
