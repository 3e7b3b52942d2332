/*
 * The lambda puts off opening a connection until a job calls it, and an empty target constant
 * falls back to the os:: word.
 */
#include "core/catalogue/job_context.h"

#include "core/build_config.h"
#include "core/os/os.h"

namespace quillbeat {

JobContext build_job_context() {
  return JobContext{
      .open_connection = [] { return open_connection(); },
      .os = std::string(build::kTargetOs.empty() ? os::build_os() : build::kTargetOs),
      .arch = std::string(build::kTargetArch.empty() ? os::build_arch() : build::kTargetArch),
      .mac = os::build_mac_programs(),
  };
}

}  // namespace quillbeat
