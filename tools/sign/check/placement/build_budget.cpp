/*
 * Takes the fixed part of the download budget from kDownloadBudgetBase.
 */
#include "../download_budget.h"

namespace quillbeat::sign {

std::chrono::milliseconds budget_fixed_part() { return kDownloadBudgetBase; }

}  // namespace quillbeat::sign
