/*
 * Reads a command's words in one pass from left to right into a map from name to value, then
 * checks the required names and takes the words left over as files. Flags go into the same map
 * with an empty value, so one lookup catches a repeat of either kind. The first fault ends the
 * reading, so one error is reported at a time.
 */
#include "options.h"

#include <algorithm>

namespace quillbeat::sign {
namespace {

bool listed(const std::vector<std::string_view>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

// "--a, --b and --c".
std::string joined(const std::vector<std::string_view>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// The number of one-letter changes (insert, delete, replace) between two words.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Only one row of the distance table is kept, so the old value is saved before it is
      // overwritten: it is the diagonal of the next column.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string unknown_option(std::string_view word, const OptionForm& form) {
  std::vector<std::string_view> names = form.required;
  names.insert(names.end(), form.optional.begin(), form.optional.end());
  names.insert(names.end(), form.flags.begin(), form.flags.end());
  // A word is shown at most this long: it may be anything the maker's shell passed.
  constexpr std::size_t kShown = 80;
  std::string text =
      "unknown option '" + std::string(word.substr(0, kShown)) + "'; this command takes " + joined(names);
  // A word that was cut gets no suggestion, which also keeps the table small.
  if (word.size() <= kShown) {
    for (const std::string_view name : names) {
      // The first name within two changes wins, not the nearest: with --key before --os, "--xy" is
      // two from both and gets --key.
      if (edit_distance(word, name) <= 2) return text + "; did you mean " + std::string(name) + "?";
    }
  }
  return text;
}

}  // namespace

std::string Options::value(std::string_view name) const { return find(name).value_or(std::string()); }

std::optional<std::string> Options::find(std::string_view name) const {
  const auto found = values_.find(name);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

bool Options::flag(std::string_view name) const { return values_.contains(name); }

std::expected<Options, std::string> read_options(Arguments arguments, const OptionForm& form) {
  Options options;
  std::size_t i = 0;
  for (; i < arguments.size(); ++i) {
    const std::string_view name = arguments[i];
    // Where files are allowed, the first word without "--" ends the options, and later words are
    // files even if they start with "--". Elsewhere such a word is refused as unknown.
    if (!name.starts_with("--") && form.files) break;
    const bool flag = listed(form.flags, name);
    const bool valued = listed(form.required, name) || listed(form.optional, name);
    if (!flag && !valued) return std::unexpected(unknown_option(name, form));
    if (options.values_.contains(name)) return std::unexpected(std::string(name) + " is given twice");
    if (flag) {
      options.values_.emplace(std::string(name), std::string());
      continue;
    }
    if (i + 1 >= arguments.size()) return std::unexpected(std::string(name) + " needs a value");
    // The next word is the value whatever it looks like: "--base --key" gives --base the value
    // "--key".
    options.values_.emplace(std::string(name), std::string(arguments[i + 1]));
    ++i;
  }
  for (const std::string_view required : form.required) {
    if (!options.values_.contains(required)) {
      return std::unexpected(std::string(required) + " is missing; this command needs " + joined(form.required));
    }
  }
  // The loop above left i at the first file word, or at the end when there is none.
  for (; i < arguments.size(); ++i) options.files_.emplace_back(arguments[i]);
  if (form.files && options.files_.empty()) return std::unexpected("no FILE is given");
  return options;
}

}  // namespace quillbeat::sign
