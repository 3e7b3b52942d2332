#include "commands.h"

#include "core/os/os.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace quillbeat::sign {

std::string input_name(std::optional<std::string_view> path) {
  return path ? std::string(*path) : std::string("standard input");
}

std::expected<std::string, std::string> read_input(std::optional<std::string_view> path, std::size_t limit) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> opened(nullptr, &std::fclose);
  std::FILE* file = stdin;
  if (path) {
    opened.reset(std::fopen(std::string(*path).c_str(), "rb"));
    if (!opened) return std::unexpected("cannot read " + input_name(path) + ": " + std::strerror(errno));
    file = opened.get();
  }
  std::string bytes;
  std::array<char, 1 << 16> buffer{};
  while (bytes.size() <= limit) {
    const std::size_t wanted = std::min(buffer.size(), limit + 1 - bytes.size());
    const std::size_t got = std::fread(buffer.data(), 1, wanted, file);
    bytes.append(buffer.data(), got);
    if (got == wanted) continue;
    if (std::ferror(file)) return std::unexpected("cannot read " + input_name(path) + ": " + std::strerror(errno));
    break;
  }
  return bytes;
}

std::optional<std::pair<std::vector<std::string_view>, Output>> take_output(Arguments arguments) {
  std::vector<std::string_view> rest;
  Output output;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != "-o" && arguments[i] != "--output") {
      rest.push_back(arguments[i]);
      continue;
    }
    if (output.file || i + 1 >= arguments.size() || arguments[i + 1].empty()) return std::nullopt;
    output.file = std::string(arguments[++i]);
  }
  return std::pair{std::move(rest), std::move(output)};
}

std::expected<void, std::string> write_output(const Output& output, std::string_view text) {
  if (!output.file) {
    std::cout << text;
    return {};
  }
  // A new file beside the old one, renamed over it: a reader of the published file never sees it part
  // written, and a failure leaves the old one.
  std::filesystem::path target(*output.file);
  if (target.parent_path().empty()) target = "." / target;
  if (const auto replaced = os::replace_file(target, text); !replaced) {
    return std::unexpected("cannot write " + *output.file + ": " + replaced.error());
  }
  return {};
}

void complain(std::string_view message) { std::cerr << "quillbeat-sign: " << message << '\n'; }

int fail(std::string_view message) {
  complain(message);
  return kExitFailure;
}

}  // namespace quillbeat::sign
