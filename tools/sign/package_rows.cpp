// package-rows: the manifest's artifacts array made from the package files themselves, so that no
// size or checksum is ever typed by hand.
#include "commands.h"
#include "options.h"

#include "core/catalogue/catalogue.h"
#include "core/catalogue/manifest.h"
#include "core/text/json.h"
#include "core/trust/sha256.h"
#include "core/trust/signed_envelope.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>

namespace quillbeat::sign {
namespace {

// The bound is inclusive: a file of 1,073,741,824 bytes passes and one byte more is refused.
constexpr std::uint64_t kLargestPackageSize = std::uint64_t{1} << 30;

const OptionForm kRowsForm{.required = {"--prefix", "--version", "--base"}, .optional = {}, .flags = {}, .files = true};

// What package-rows was given.
struct RowsOptions {
  std::string prefix;
  std::string version;
  std::string base;
  std::vector<std::string> files;
};

std::optional<RowsOptions> read_rows_options(Arguments arguments) {
  const auto options = read_options(arguments, kRowsForm);
  if (!options) {
    complain(options.error());
    return std::nullopt;
  }
  return RowsOptions{.prefix = options->value("--prefix"),
                     .version = options->value("--version"),
                     .base = options->value("--base"),
                     .files = options->files()};
}

// The pair whose allowed names include `name`, or nothing.
std::optional<PlatformPair> pair_of(std::string_view name, const RowsOptions& options) {
  // Builds the names each pair allows from the prefix and version and compares them whole, instead
  // of taking the file's name apart. A pair for which no names can be made is passed over.
  for (const auto& [platform, architecture] : kPackagePairs) {
    PlatformPair pair{.platform = std::string(platform), .architecture = std::string(architecture)};
    const auto names = package_file_names(pair, options.prefix, options.version);
    if (names && (name == names->versioned || name == names->plain)) return pair;
  }
  return std::nullopt;
}

std::string allowed_forms(const RowsOptions& options) {
  std::string text;
  for (const auto& [platform, architecture] : kPackagePairs) {
    const auto names = package_file_names(PlatformPair{std::string(platform), std::string(architecture)},
                                          options.prefix, options.version);
    if (!text.empty()) text += "; ";
    text += std::string(platform) + " " + std::string(architecture) + ": " + names->versioned + " or " + names->plain;
  }
  return text;
}

// Both values come from the same pass over the file, so the size counts exactly the bytes that
// were hashed.
struct Measured {
  std::uint64_t size = 0;
  std::string sha256;
};

// Closes a descriptor when it goes.
struct Closing {
  explicit Closing(int descriptor) : descriptor(descriptor) {}
  int descriptor;
  Closing(const Closing&) = delete;
  Closing& operator=(const Closing&) = delete;
  ~Closing() { ::close(descriptor); }
};

// The file's length and SHA-256, read in pieces. Only a regular file (a link to one included) is read:
// it is opened without waiting, so a pipe or a device named like a package is refused, never waited on.
std::expected<Measured, std::string> measure(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return std::unexpected("cannot read " + path + ": " + std::strerror(errno));
  const Closing closing(descriptor);
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return std::unexpected("cannot read " + path + ": " + std::strerror(errno));
  if (!S_ISREG(status.st_mode)) return std::unexpected(path + " is not a regular file");
  Sha256 hash;
  Measured measured;
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected("cannot read " + path + ": " + std::strerror(errno));
    if (got == 0) break;
    hash.add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    measured.size += static_cast<std::uint64_t>(got);
    if (measured.size > kLargestPackageSize) break;  // too large; no need to read the rest
  }
  measured.sha256 = hash.finish();
  return measured;
}

}  // namespace

int run_package_rows(Arguments arguments) {
  const std::optional<RowsOptions> options = read_rows_options(arguments);
  if (!options) return kExitUsage;
  if (!is_valid_key(options->prefix)) {
    return fail("the prefix " + options->prefix +
                " is not one a catalogue entry may have: 1 to 40 letters, digits or \"-\"");
  }
  if (!parse_version_triple(options->version)) {
    return fail("the version " + options->version + " is not of the form the program reads, such as 1.4.0");
  }
  std::string base = options->base;
  if (!base.ends_with('/')) base += '/';

  OrderedJson rows = OrderedJson::array();
  // The program refuses a manifest that lists a platform twice, so no such rows are printed.
  std::map<std::pair<std::string, std::string>, std::string> named;
  for (const std::string& path : options->files) {
    const std::string name = std::filesystem::path(path).filename().string();
    const std::optional<PlatformPair> pair = pair_of(name, *options);
    if (!pair)
      return fail(name + " is not an allowed package name for " + options->prefix + " " + options->version +
                  "; allowed are " + allowed_forms(*options));
    if (const auto [earlier, added] = named.emplace(std::pair(pair->platform, pair->architecture), name); !added) {
      return fail(name + " and " + earlier->second + " are both packages for " + pair->platform + " " +
                  pair->architecture + "; a manifest lists one package per platform and architecture");
    }
    const auto measured = measure(path);
    if (!measured) return fail(measured.error());
    if (measured->size == 0 || measured->size > kLargestPackageSize) {
      const std::string size = measured->size == 0 ? std::string("0 bytes") : std::string("more than 1 GiB");
      return fail(name + " is " + size + "; a manifest lists packages of 1 byte to 1 GiB");
    }
    const std::string url = base + name;
    // The program's sentence speaks of the list; the maker is writing a manifest's rows here.
    if (!check_plain_https(url)) {
      return fail(
          "the package address " + url + " made with --base is not a plain https address " +
          "(\"https://\", a host, then no ? # @ space or backslash), and the program refuses any other in a manifest");
    }
    OrderedJson row;
    row["platform"] = pair->platform;
    row["architecture"] = pair->architecture;
    row["filename"] = name;
    row["sha256"] = measured->sha256;
    row["size"] = measured->size;
    row["url"] = url;
    rows.push_back(std::move(row));
  }
  std::cout << rows.dump(2) << '\n';
  return kExitSuccess;
}

}  // namespace quillbeat::sign
