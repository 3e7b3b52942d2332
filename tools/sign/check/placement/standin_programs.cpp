#include "../placement_programs.h"

#include <filesystem>

namespace quillbeat::sign {

JobContext placement_programs() {
  JobContext context = build_job_context();
  const std::filesystem::path standins(QUILLBEAT_STANDIN_DIR);
  context.plist_program = standins / "plutil";
  context.hdiutil_program = standins / "hdiutil";
  context.ditto_program = standins / "ditto";
  return context;
}

}  // namespace quillbeat::sign
