#include "../placement_programs.h"

namespace quillbeat::sign {

JobContext placement_programs() { return build_job_context(); }

}  // namespace quillbeat::sign
