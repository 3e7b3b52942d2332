// package-rows: the manifest's artifacts array made from the package files themselves, so that no
// size or checksum is ever typed by hand.
#include "commands.h"
#include "options.h"

#include "core/catalogue/manifest.h"
#include "core/text/json.h"
#include "core/trust/sha256.h"
#include "core/trust/signed_envelope.h"

#include <array>
#include <fstream>
#include <iostream>
#include <map>

namespace quillbeat::sign {
namespace {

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
  const std::optional<Options> options = read_options(arguments, kRowsForm);
  if (!options) return std::nullopt;
  return RowsOptions{.prefix = options->value("--prefix"),
                     .version = options->value("--version"),
                     .base = options->value("--base"),
                     .files = options->files()};
}

// The pair whose allowed names include `name`, or nothing.
std::optional<PlatformPair> pair_of(std::string_view name, const RowsOptions& options) {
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

struct Measured {
  std::uint64_t size = 0;
  std::string sha256;
};

// The file's length and SHA-256, read in pieces.
std::expected<Measured, std::string> measure(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected("cannot read " + path);
  Sha256 hash;
  Measured measured;
  std::array<char, 1 << 16> buffer{};
  while (file) {
    file.read(buffer.data(), buffer.size());
    const auto got = static_cast<std::size_t>(file.gcount());
    hash.add(std::string_view(buffer.data(), got));
    measured.size += got;
  }
  if (file.bad()) return std::unexpected("cannot read " + path);
  measured.sha256 = hash.finish();
  return measured;
}

}  // namespace

int run_package_rows(Arguments arguments) {
  const std::optional<RowsOptions> options = read_rows_options(arguments);
  if (!options) return kExitUsage;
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
      return fail(name + " is " + std::to_string(measured->size) +
                  " bytes; a manifest lists packages of 1 byte to 1 GiB");
    }
    const std::string url = base + name;
    if (auto plain = check_plain_https(url); !plain) return fail("the address " + url + ": " + plain.error());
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
