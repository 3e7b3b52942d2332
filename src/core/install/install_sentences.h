// Every sentence an install can end with, in one place: the person reads them in the install's result,
// so each names the tool ({name}) and, where nothing changed, ends "Nothing was installed." (a cancel's
// "Nothing was changed."). The
// download, the placing of the bundle and the install itself build their messages only through these.
// Pure; safe from any number of threads.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillbeat::install_sentences {

// --- Success ---------------------------------------------------------------------------------------
// "{name} is updated to {version}."
[[nodiscard]] std::string updated(std::string_view name, std::string_view version);
// "{name} {version} is installed."
[[nodiscard]] std::string installed(std::string_view name, std::string_view version);
// "{name} {installed version} is already installed."
[[nodiscard]] std::string already_installed(std::string_view name, std::string_view installed_version);

// --- Cancelled -------------------------------------------------------------------------------------
// "The install of {name} was cancelled. Nothing was changed."
[[nodiscard]] std::string cancelled(std::string_view name);

// --- The install folder and the work folders -------------------------------------------------------
// "{name} could not be installed: this account has no home folder to install into. Nothing was
// installed."
[[nodiscard]] std::string no_home_folder(std::string_view name);
// "{name} could not be installed: the folder {folder} cannot be written ({reason}). Nothing was
// installed." For the computer's own Applications folder (kSystemApplications), which an account
// without admin rights may not write, the sentence also names the setting that mends it: "...
// ({reason}). To install without admin rights, choose "Applications folder in my home folder" in
// Settings. Nothing was installed."
[[nodiscard]] std::string cannot_write(std::string_view name, const std::filesystem::path& folder,
                                       std::string_view reason);

// The install folder of the "system" choice.
inline constexpr std::string_view kSystemApplications = "/Applications";
// "There is not enough free space in {folder} for {name}. Nothing was installed."
[[nodiscard]] std::string not_enough_space(std::string_view name, const std::filesystem::path& folder);
// "{name} could not be installed: {bundle} is not an application bundle. Nothing was installed."
[[nodiscard]] std::string not_a_bundle(std::string_view name, const std::filesystem::path& bundle);
// "{name} could not be installed: {bundle} is the bundle of another app ({identifier}). Nothing was
// installed." The identifier as read from the bundle, shown with only letters, digits, ".", "-" and
// "_" (any other byte as "?") and cut after 100 characters ("…").
[[nodiscard]] std::string other_bundle(std::string_view name, const std::filesystem::path& bundle,
                                       std::string_view identifier);

// --- The download ----------------------------------------------------------------------------------
// "The download of {name} is larger than its signed size. Nothing was installed."
[[nodiscard]] std::string download_too_large(std::string_view name);
// "The download of {name} was too slow to end in the time its size allows. Nothing was installed."
[[nodiscard]] std::string download_too_slow(std::string_view name);
// "The download of {name} could not be saved ({reason}). Nothing was installed."
[[nodiscard]] std::string download_not_saved(std::string_view name, std::string_view reason);
// "The download of {name} ended before its signed size. Nothing was installed."
[[nodiscard]] std::string download_too_short(std::string_view name);
// "The download of {name} does not match its signed checksum. Nothing was installed."
[[nodiscard]] std::string download_wrong_checksum(std::string_view name);

// --- Placing the bundle ----------------------------------------------------------------------------
// "The package of {name} could not be opened ({hdiutil's own words}). Nothing was installed."
[[nodiscard]] std::string package_not_opened(std::string_view name, std::string_view detail);
// "The package of {name} does not hold {bundle_name}. Nothing was installed."
[[nodiscard]] std::string package_lacks_bundle(std::string_view name, std::string_view bundle_name);
// "The package of {name} holds a bundle without a CFBundleIdentifier. Nothing was installed."
[[nodiscard]] std::string package_lacks_identifier(std::string_view name);
// "The package of {name} holds a link in place of {bundle_name}. Nothing was installed."
[[nodiscard]] std::string package_holds_link(std::string_view name, std::string_view bundle_name);
// "{name} could not be copied into {root} ({ditto's own words}). Nothing was installed."
[[nodiscard]] std::string not_copied(std::string_view name, const std::filesystem::path& root, std::string_view detail);
// "The package of {name} does not hold version {version}. Nothing was installed."
[[nodiscard]] std::string package_wrong_version(std::string_view name, std::string_view version);
// "{name} could not be put in place in {root} ({system text}). Nothing was installed."
[[nodiscard]] std::string not_put_in_place(std::string_view name, const std::filesystem::path& root,
                                           std::string_view reason);

}  // namespace quillbeat::install_sentences
