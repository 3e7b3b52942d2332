#include "options.h"

#include <algorithm>

namespace quillbeat::sign {
namespace {

bool listed(const std::vector<std::string_view>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

}  // namespace

std::string Options::value(std::string_view name) const { return find(name).value_or(std::string()); }

std::optional<std::string> Options::find(std::string_view name) const {
  const auto found = values_.find(name);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

bool Options::flag(std::string_view name) const { return values_.contains(name); }

std::optional<Options> read_options(Arguments arguments, const OptionForm& form) {
  Options options;
  std::size_t i = 0;
  for (; i < arguments.size(); ++i) {
    const std::string_view name = arguments[i];
    if (!name.starts_with("--") && form.files) break;
    if (listed(form.flags, name)) {
      if (!options.values_.emplace(std::string(name), std::string()).second) return std::nullopt;
      continue;
    }
    const bool valued = listed(form.required, name) || listed(form.optional, name);
    if (!valued || i + 1 >= arguments.size()) return std::nullopt;
    if (!options.values_.emplace(std::string(name), std::string(arguments[i + 1])).second) return std::nullopt;
    ++i;
  }
  for (const std::string_view required : form.required) {
    if (!options.values_.contains(required)) return std::nullopt;
  }
  for (; i < arguments.size(); ++i) options.files_.emplace_back(arguments[i]);
  if (form.files && options.files_.empty()) return std::nullopt;
  return options;
}

}  // namespace quillbeat::sign
