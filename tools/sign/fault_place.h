// Where a document the program refuses is at fault, in the line the maker's tools add after the
// program's own sentence (which they never change). Pure.
#pragma once

#include "core/text/record_reader.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillbeat::sign {

// "at fault: {array}[{index}] (id "{id}"), member `{member}`" for an element of the document's array
// (the id only for an element that has one read, the member only when one is known), "at fault: member
// `{member}`" for a member of the document itself, either followed by ", which is not one of {allowed}"
// when the reader gave the members it takes; nothing when the reader could not tell.
[[nodiscard]] std::optional<std::string> fault_place(const ReadFault& fault, std::string_view array);

}  // namespace quillbeat::sign
