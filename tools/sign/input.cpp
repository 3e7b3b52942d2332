/*
 * Brings a command's whole input, from a named file or from standard input, into memory under a
 * size limit, and gives every failure the same form on standard error.
 */
#include "commands.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace quillbeat::sign {

std::string input_name(std::optional<std::string_view> path) {
  return path ? std::string(*path) : std::string("standard input");
}

// Reads at most `limit` + 1 bytes and leaves the verdict to the caller: with a limit of 10, an
// input of 50 bytes comes back as 11, which is longer than allowed.
std::expected<std::string, std::string> read_input(std::optional<std::string_view> path, std::size_t limit) {
  // Stays null for standard input, which is therefore not closed here.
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

void complain(std::string_view message) { std::cerr << "quillbeat-sign: " << message << '\n'; }

int fail(std::string_view message) {
  complain(message);
  return kExitFailure;
}

}  // namespace quillbeat::sign
