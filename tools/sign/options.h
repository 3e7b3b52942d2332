// The one reader of a command's "--name value" options, so every command takes its options alike: in
// any order, each at most once, the required ones present, nothing unknown. Pure.
#pragma once

#include "commands.h"

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat::sign {

// The options a command takes.
struct OptionForm {
  std::vector<std::string_view> required;  // "--name value", exactly once
  std::vector<std::string_view> optional;  // "--name value", at most once
  std::vector<std::string_view> flags;     // "--name" alone, at most once
  bool files = false;                      // then one or more file names, the first word not starting "--"
};

// What was given, by the names of the form.
class Options {
 public:
  // A required option's value (an optional one's, or "", when it was not given).
  [[nodiscard]] std::string value(std::string_view name) const;
  // An optional option's value, when it was given.
  [[nodiscard]] std::optional<std::string> find(std::string_view name) const;
  [[nodiscard]] bool flag(std::string_view name) const;
  [[nodiscard]] const std::vector<std::string>& files() const { return files_; }

 private:
  friend std::expected<Options, std::string> read_options(Arguments arguments, const OptionForm& form);
  std::map<std::string, std::string, std::less<>> values_;
  std::vector<std::string> files_;
};

// The options of `arguments` by `form`, or the usage error naming what is wrong: "unknown option
// '{word}'; this command takes {names}" (with "; did you mean {name}?" for a name one or two letters
// away from one it takes), "{name} is given twice", "{name} needs a value", "{name} is missing; this
// command needs {required}", "no FILE is given".
[[nodiscard]] std::expected<Options, std::string> read_options(Arguments arguments, const OptionForm& form);

}  // namespace quillbeat::sign
