/*
 * Sets the fixed part of the budget to 3 seconds, 3000 ms.
 */
#include "../download_budget.h"

namespace quillbeat::sign {

std::chrono::milliseconds budget_fixed_part() { return std::chrono::seconds(3); }

}  // namespace quillbeat::sign
