/*
 * Fills a JobContext with the build's system and processor names, the programs to run, and a
 * function that connects only when called.
 */
#include "core/job_context.h"

#include "core/platform.h"
#include "core/tool_status.h"

namespace quillbeat {

JobContext build_job_context() {
  return JobContext{
      .open_connection = [] { return open_connection(); },
      .os = std::string(kBuildOs),
      .arch = std::string(kBuildArch),
      .plist_program = kPlistProgram,
      .hdiutil_program = "/usr/bin/hdiutil",
      .ditto_program = "/usr/bin/ditto",
  };
}

}  // namespace quillbeat
