// The subcommands of quillbeat-sign, the maker's tool for keys and signed envelopes, and what they
// share. Each command takes the words after its name, writes its own output and gives the exit status;
// run_tool finds it in its table and prints the command's usage line when it answers kExitUsage.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillbeat::sign {

using Arguments = std::span<const std::string_view>;

struct Placement;

// The whole tool, called from each program's main with what its release check opens images with and
// the fixed part of its download budget (check/placement.h): makes the maker's keys, signs payloads
// into envelopes, and checks envelopes exactly as the program opens them. Every line it writes on
// standard error, failures and usage alike, reads "quillbeat-sign: " and then the message. Gives the
// exit status.
int run_tool(int argc, char** argv, const Placement& placement);

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// The most a payload or JSON file may hold, and the most a key file may hold.
inline constexpr std::size_t kInputLimit = std::size_t{4} << 20;
inline constexpr std::size_t kKeyFileLimit = std::size_t{64} << 10;

// Reads the file at `path`, or standard input when there is none, but never more than `limit` + 1
// bytes: a result longer than `limit` means the input is over it. Gives a one-line message when the
// input cannot be read.
[[nodiscard]] std::expected<std::string, std::string> read_input(std::optional<std::string_view> path,
                                                                 std::size_t limit);

// Reads the key file at `path` as read_input does, but only a regular file: it is opened without
// waiting, and anything else (a FIFO, a device, a folder) is refused with "{path} is not a regular
// file, so it holds no key".
[[nodiscard]] std::expected<std::string, std::string> read_key_file(std::string_view path, std::size_t limit);

// The name of an input in messages: its path, or "standard input".
[[nodiscard]] std::string input_name(std::optional<std::string_view> path);

// Where a command writes its result: standard output, or with "-o FILE" (or "--output FILE") the file,
// written whole in one step and only when the command succeeds (an earlier file stays as it was on any
// failure).
struct Output {
  std::optional<std::string> file;
};

// Takes "-o FILE" or "--output FILE" out of `arguments`, wherever it stands: the other words and the
// output, or nothing for a second one or one without its file (a usage error).
[[nodiscard]] std::optional<std::pair<std::vector<std::string_view>, Output>> take_output(Arguments arguments);

// Writes `text` where `output` says, or gives the message naming the file.
[[nodiscard]] std::expected<void, std::string> write_output(const Output& output, std::string_view text);

// Writes "quillbeat-sign: " and `message` as one line on standard error, the one form of every line
// the tool writes there.
void complain(std::string_view message);

// complain(message), then gives kExitFailure.
int fail(std::string_view message);

using PrivateKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The Ed25519 private key in a PEM file (PKCS#8 as keygen writes it, or as `openssl genpkey
// -algorithm ed25519` does), or a message. Never asks for a pass phrase.
[[nodiscard]] std::expected<PrivateKey, std::string> load_private_key(std::string_view path);

// Base64 of the key's 32 public bytes, the verification key text (44 characters).
[[nodiscard]] std::string public_key_text(EVP_PKEY* key);

// keys.cpp: keygen KEYFILE, public-key KEYFILE.
int run_keygen(Arguments arguments);
int run_public_key(Arguments arguments);

// envelope_commands.cpp: sign KEYFILE [PAYLOAD] [-o FILE], verify PUBLIC_KEY [ENVELOPE] [--list LIST],
// canonical [JSON].
int run_sign(Arguments arguments);
int run_verify(Arguments arguments);
int run_canonical(Arguments arguments);

// preview.cpp: preview --base URL --key PUBLIC_KEY --channel CHANNEL --os OS --arch ARCH [--ca PEMFILE]
// [--sites SITES].
int run_preview(Arguments arguments);

// check/check.cpp: check (--base URL | --list URL) --key PUBLIC_KEY [--channel CHANNEL] [--ca PEMFILE]
// [--hdiutil PROGRAM] [--plutil PROGRAM] [--sites SITES] [--json].
int run_check(Arguments arguments, const Placement& placement);

// package_rows.cpp: package-rows --prefix PREFIX --version VERSION --base URL FILE...
int run_package_rows(Arguments arguments);

// installer_properties.cpp: installer-properties FILE.
int run_installer_properties(Arguments arguments);

}  // namespace quillbeat::sign
