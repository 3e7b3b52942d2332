// "A good document with one change": the one way a test row says how its document differs from the
// good one its test starts from. A change sets or removes members by JSON pointer ("/artifacts/0/size")
// or does several changes in turn. Plain values; safe from any thread.
#pragma once

#include "core/text/json.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace quillbeat::testing {

using JsonChange = std::function<void(Json&)>;

// Changes nothing: the good document itself.
[[nodiscard]] inline JsonChange keep() {
  return [](Json&) {};
}

// Puts `value` at `pointer`, adding the member when it is missing.
[[nodiscard]] inline JsonChange set(std::string pointer, Json value) {
  return [pointer = std::move(pointer), value = std::move(value)](Json& document) {
    document[Json::json_pointer(pointer)] = value;
  };
}

// Removes the member or array element at `pointer`.
[[nodiscard]] inline JsonChange drop(std::string pointer) {
  return [pointer = std::move(pointer)](Json& document) {
    const Json::json_pointer at(pointer);
    Json& parent = document[at.parent_pointer()];
    if (parent.is_array()) {
      parent.erase(std::stoul(at.back()));
    } else {
      parent.erase(at.back());
    }
  };
}

// Every one of `changes`, in order.
[[nodiscard]] inline JsonChange all(std::initializer_list<JsonChange> changes) {
  return [changes = std::vector<JsonChange>(changes)](Json& document) {
    for (const JsonChange& change : changes) change(document);
  };
}

// `good` with `change` made to it.
[[nodiscard]] inline Json changed(Json good, const JsonChange& change) {
  change(good);
  return good;
}

}  // namespace quillbeat::testing
