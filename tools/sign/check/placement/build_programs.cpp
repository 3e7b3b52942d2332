/*
 * Hands on the programs that build_mac_programs() names, unchanged.
 */
#include "../placement_programs.h"

namespace quillbeat::sign {

MacPrograms placement_programs() { return build_mac_programs(); }

}  // namespace quillbeat::sign
