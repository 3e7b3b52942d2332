// What `sign` checks before it signs: a payload that is a signed list (an object with "apps"), a tool's
// details (else an object with "app_id") or a manifest (else an object with "artifacts", or with both
// "format_version" and "version") is read with the program's own reader for it, so that a document the program would
// refuse is never signed. A manifest's file names are read against the package prefix they give themselves, its list
// entry not being at hand. A list is refused too when a tool's key verifies nothing (not a point of the curve, or not
// of order L), since every manifest of that tool would be refused or forgeable. Any other payload is signed as it is.
// Pure.
#pragma once

#include "core/text/json.h"

#include <string>
#include <vector>

namespace quillbeat::sign {

// What a payload reads as, by its members as a whole (so that one with a member misspelt is still read
// as what it meant to be): a signed list (`apps`), a tool's details (else `app_id`), a manifest (else
// `artifacts`, or both `format_version` and `version`), or none of them (also for a payload that is no object).
enum class DocumentKind { kList, kDetails, kManifest, kOther };
[[nodiscard]] DocumentKind document_kind(const Json& payload);

// Nothing when the program would take `payload`; else the program's own sentence and, when the reader
// can tell, fault_place's line naming the entry and member at fault.
[[nodiscard]] std::vector<std::string> program_refusal(const Json& payload);

}  // namespace quillbeat::sign
