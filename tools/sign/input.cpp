/*
 * Bounded reading and output for the signing commands. Both readers end in read_stream, which can
 * return one byte more than the limit, so a caller must compare the size with its limit before it
 * uses the text. Failures come back as messages in std::expected, and a command hands such a
 * message to fail, which prints it and gives the exit code to return.
 */
#include "commands.h"

#include "core/os/os.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace quillbeat::sign {
namespace {

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

// Reads errno, so it must run before any other call that could change it.
std::unexpected<std::string> cannot_read(std::string_view name) {
  return std::unexpected("cannot read " + std::string(name) + ": " + std::strerror(errno));
}

// At most `limit` + 1 bytes of `file`.
std::expected<std::string, std::string> read_stream(std::FILE* file, std::string_view name, std::size_t limit) {
  std::string bytes;
  std::array<char, 1 << 16> buffer{};
  while (bytes.size() <= limit) {
    // The byte past the limit tells an input that is too long from one that just fits. With a
    // limit of 100000 the reads ask for 65536 and then 34465 bytes, 100001 in all.
    const std::size_t wanted = std::min(buffer.size(), limit + 1 - bytes.size());
    const std::size_t got = std::fread(buffer.data(), 1, wanted, file);
    bytes.append(buffer.data(), got);
    // A short fread means the end or an error, and ferror tells which.
    if (got == wanted) continue;
    if (std::ferror(file)) return cannot_read(name);
    break;
  }
  return bytes;
}

}  // namespace

std::string input_name(std::optional<std::string_view> path) {
  return path ? std::string(*path) : std::string("standard input");
}

std::expected<std::string, std::string> read_input(std::optional<std::string_view> path, std::size_t limit) {
  if (!path) return read_stream(stdin, input_name(path), limit);
  const File opened(std::fopen(std::string(*path).c_str(), "rb"), &std::fclose);
  if (!opened) return cannot_read(*path);
  return read_stream(opened.get(), *path, limit);
}

std::expected<std::string, std::string> read_key_file(std::string_view path, std::size_t limit) {
  const std::string name(path);
  // Opened without waiting, so that a FIFO or a device never holds the tool; then only a regular file
  // is read, in blocking mode.
  const int descriptor = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return cannot_read(name);
  File opened(::fdopen(descriptor, "rb"), &std::fclose);
  if (!opened) {
    // The message is built before close, which may change errno. Once fdopen has succeeded, fclose
    // closes the descriptor instead.
    const auto failure = cannot_read(name);
    ::close(descriptor);
    return failure;
  }
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return cannot_read(name);
  if (!S_ISREG(status.st_mode)) return std::unexpected(name + " is not a regular file, so it holds no key");
  if (::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0) return cannot_read(name);
  return read_stream(opened.get(), name, limit);
}

std::optional<std::pair<std::vector<std::string_view>, Output>> take_output(Arguments arguments) {
  std::vector<std::string_view> rest;
  Output output;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != "-o" && arguments[i] != "--output") {
      rest.push_back(arguments[i]);
      continue;
    }
    // Refuses a second output option and a missing or empty file name. The name is taken as it
    // stands, so "-o -o" names a file called -o.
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
  // A bare name such as list.json becomes ./list.json, the same file with a directory part.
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
