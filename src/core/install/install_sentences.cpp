/*
 * Builds the closing sentences of an install from fixed text and the caller's values. Each
 * function passes its pieces to join in reading order and returns a new string; nothing is stored
 * between calls. The failure sentences take kNothingInstalled as their last piece, while a cancel
 * carries its own ending. Choosing the sentence that fits is the caller's part: install_package,
 * for one, picks between updated and installed. Only cannot_write and other_bundle look at what
 * they are given, the first at the folder, the second at the identifier's characters.
 */
#include "core/install/install_sentences.h"

namespace quillbeat::install_sentences {
namespace {

// Joins the pieces of a sentence; string_view pieces, so no temporary strings along the way.
template <typename... Pieces>
std::string join(const Pieces&... pieces) {
  std::string sentence;
  // Sums the lengths first, so the appends below fit without growing the string. This fold has no
  // starting value, so join needs at least one piece to compile.
  sentence.reserve((std::string_view(pieces).size() + ...));
  (sentence.append(std::string_view(pieces)), ...);
  return sentence;
}

// The leading space parts it from the full stop before it, so the piece in front must end without
// one.
constexpr std::string_view kNothingInstalled = " Nothing was installed.";

// A bundle identifier read from a folder that is not ours: it may hold anything, so only the
// characters identifiers are made of are shown, and not without end.
std::string shown_identifier(std::string_view identifier) {
  // Counted in bytes: 100 bytes are shown whole, 101 become the first 100 and the ellipsis.
  constexpr std::size_t kMostShown = 100;
  std::string shown;
  for (const char c : identifier.substr(0, kMostShown)) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    shown += plain ? c : '?';
  }
  // Tests the whole identifier, not the cut one, which is never longer than the limit.
  if (identifier.size() > kMostShown) shown += "\u2026";
  return shown;
}

}  // namespace

// install_package uses this only when it could read a version from the bundle before the download;
// a bundle with no readable version gets installed instead.
std::string updated(std::string_view name, std::string_view version) {
  return join(name, " is updated to ", version, ".");
}

std::string installed(std::string_view name, std::string_view version) {
  return join(name, " ", version, " is installed.");
}

// Takes the version found on disk, not the package's: with 2.1 in place and 2.0 offered, the
// person reads 2.1.
std::string already_installed(std::string_view name, std::string_view installed_version) {
  return join(name, " ", installed_version, " is already installed.");
}

std::string cancelled(std::string_view name) {
  return join("The install of ", name, " was cancelled. Nothing was changed.");
}

// Also the answer for a data directory that is not absolute, so it names no folder.
std::string no_home_folder(std::string_view name) {
  return join(name, " could not be installed: this account has no home folder to install into.", kNothingInstalled);
}

// The folder named may be a parent of what failed: when the lock cannot be taken, install_package
// passes the folder of all locks.
std::string cannot_write(std::string_view name, const std::filesystem::path& folder, std::string_view reason) {
  // The drawer's own label for the "user" choice, so that the person finds the option by its name.
  const std::string_view mend =
      folder == kSystemApplications
          ? " To install without admin rights, choose \"Applications folder in my home folder\" in Settings."
          : "";
  // The folder is compared by its path elements, without asking the disk, so "/Applications/" with
  // a trailing slash gets no advice. When mend is empty it adds nothing, and kNothingInstalled's
  // own space still parts the sentences.
  return join(name, " could not be installed: the folder ", folder.string(), " cannot be written (", reason, ").", mend,
              kNothingInstalled);
}

std::string not_enough_space(std::string_view name, const std::filesystem::path& folder) {
  return join("There is not enough free space in ", folder.string(), " for ", name, ".", kNothingInstalled);
}

std::string not_a_bundle(std::string_view name, const std::filesystem::path& bundle) {
  return join(name, " could not be installed: ", bundle.string(), " is not an application bundle.", kNothingInstalled);
}

std::string other_bundle(std::string_view name, const std::filesystem::path& bundle, std::string_view identifier) {
  // The filtered copy is a temporary that lives until join has returned, so the view join takes of
  // it stays valid.
  return join(name, " could not be installed: ", bundle.string(), " is the bundle of another app (",
              shown_identifier(identifier), ").", kNothingInstalled);
}

std::string download_too_large(std::string_view name) {
  return join("The download of ", name, " is larger than its signed size.", kNothingInstalled);
}

std::string download_too_slow(std::string_view name) {
  return join("The download of ", name, " was too slow to end in the time its size allows.", kNothingInstalled);
}

std::string download_not_saved(std::string_view name, std::string_view reason) {
  return join("The download of ", name, " could not be saved (", reason, ").", kNothingInstalled);
}

std::string download_too_short(std::string_view name) {
  return join("The download of ", name, " ended before its signed size.", kNothingInstalled);
}

std::string download_wrong_checksum(std::string_view name) {
  return join("The download of ", name, " does not match its signed checksum.", kNothingInstalled);
}

// The detail goes in as it comes, inside the brackets; line breaks in it would show in the
// sentence.
std::string package_not_opened(std::string_view name, std::string_view detail) {
  return join("The package of ", name, " could not be opened (", detail, ").", kNothingInstalled);
}

std::string package_lacks_bundle(std::string_view name, std::string_view bundle_name) {
  return join("The package of ", name, " does not hold ", bundle_name, ".", kNothingInstalled);
}

std::string package_lacks_identifier(std::string_view name) {
  return join("The package of ", name, " holds a bundle without a CFBundleIdentifier.", kNothingInstalled);
}

std::string package_holds_link(std::string_view name, std::string_view bundle_name) {
  return join("The package of ", name, " holds a link in place of ", bundle_name, ".", kNothingInstalled);
}

std::string not_copied(std::string_view name, const std::filesystem::path& root, std::string_view detail) {
  return join(name, " could not be copied into ", root.string(), " (", detail, ").", kNothingInstalled);
}

std::string package_wrong_version(std::string_view name, std::string_view version) {
  return join("The package of ", name, " does not hold version ", version, ".", kNothingInstalled);
}

std::string not_put_in_place(std::string_view name, const std::filesystem::path& root, std::string_view reason) {
  return join(name, " could not be put in place in ", root.string(), " (", reason, ").", kNothingInstalled);
}

}  // namespace quillbeat::install_sentences
