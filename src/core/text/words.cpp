#include "core/text/words.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

namespace quillbeat {
namespace {

// Each set's word for each value. Every switch names each value of its enum and has no default, so a
// value added to an enum without a word here stops the build (-Wswitch, an error under the default
// QUILLBEAT_WARNINGS_AS_ERRORS); a value outside the enum has no word.
constexpr std::string_view spelled(Channel value) {
  switch (value) {
    case Channel::stable:
      return "stable";
    case Channel::early:
      return "early";
  }
  return {};
}

constexpr std::string_view spelled(InstallLocation value) {
  switch (value) {
    case InstallLocation::system:
      return "system";
    case InstallLocation::user:
      return "user";
  }
  return {};
}

constexpr std::string_view spelled(Theme value) {
  switch (value) {
    case Theme::system:
      return "system";
    case Theme::light:
      return "light";
    case Theme::dark:
      return "dark";
  }
  return {};
}

constexpr std::string_view spelled(ToolStatus value) {
  switch (value) {
    case ToolStatus::not_installed:
      return "not_installed";
    case ToolStatus::up_to_date:
      return "up_to_date";
    case ToolStatus::update_available:
      return "update_available";
    case ToolStatus::newer_installed:
      return "newer_installed";
    case ToolStatus::unavailable:
      return "unavailable";
  }
  return {};
}

constexpr std::string_view spelled(InstallPhase value) {
  switch (value) {
    case InstallPhase::waiting:
      return "waiting";
    case InstallPhase::downloading:
      return "downloading";
    case InstallPhase::verifying:
      return "verifying";
    case InstallPhase::installing:
      return "installing";
  }
  return {};
}

constexpr std::string_view spelled(InstallOutcome value) {
  switch (value) {
    case InstallOutcome::installed:
      return "installed";
    case InstallOutcome::updated:
      return "updated";
    case InstallOutcome::already_installed:
      return "already_installed";
    case InstallOutcome::failed:
      return "failed";
    case InstallOutcome::cancelled:
      return "cancelled";
  }
  return {};
}

// The enums number their values from 0 without gaps (none gives a value a number of its own), so a set
// has as many values as there are numbers from 0 up that have a word.
template <typename Set>
constexpr std::size_t value_count() {
  std::size_t count = 0;
  while (!spelled(static_cast<Set>(count)).empty()) ++count;
  return count;
}

// Each set's words in the order of its values, so a value's word is found by its position.
template <typename Set>
constexpr auto kWords = [] {
  std::array<std::string_view, value_count<Set>()> words{};
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = spelled(static_cast<Set>(i));
  return words;
}();

// No value's number lies past a gap, where the table would not reach it, and no two values share a word,
// so each word reads back as the one value it was written for.
template <typename Set>
constexpr bool table_matches_enum() {
  constexpr std::size_t kLookPast = 64;
  for (std::size_t i = kWords<Set>.size(); i < kWords<Set>.size() + kLookPast; ++i) {
    if (!spelled(static_cast<Set>(i)).empty()) return false;
  }
  for (std::size_t i = 0; i < kWords<Set>.size(); ++i) {
    for (std::size_t j = i + 1; j < kWords<Set>.size(); ++j) {
      if (kWords<Set>[i] == kWords<Set>[j]) return false;
    }
  }
  return true;
}

static_assert(table_matches_enum<Channel>());
static_assert(table_matches_enum<InstallLocation>());
static_assert(table_matches_enum<Theme>());
static_assert(table_matches_enum<ToolStatus>());
static_assert(table_matches_enum<InstallPhase>());
static_assert(table_matches_enum<InstallOutcome>());

template <typename Set>
std::string_view word_of(Set value) {
  return kWords<Set>[static_cast<std::size_t>(value)];
}

}  // namespace

std::string_view to_word(Channel value) { return word_of(value); }
std::string_view to_word(InstallLocation value) { return word_of(value); }
std::string_view to_word(Theme value) { return word_of(value); }
std::string_view to_word(ToolStatus value) { return word_of(value); }
std::string_view to_word(InstallPhase value) { return word_of(value); }
std::string_view to_word(InstallOutcome value) { return word_of(value); }

template <typename Set>
std::optional<Set> from_word(std::string_view word) {
  const std::span<const std::string_view> words = kWords<Set>;
  const auto found = std::ranges::find(words, word);
  if (found == words.end()) return std::nullopt;
  return static_cast<Set>(found - words.begin());
}

template std::optional<Channel> from_word<Channel>(std::string_view);
template std::optional<InstallLocation> from_word<InstallLocation>(std::string_view);
template std::optional<Theme> from_word<Theme>(std::string_view);
template std::optional<ToolStatus> from_word<ToolStatus>(std::string_view);
template std::optional<InstallPhase> from_word<InstallPhase>(std::string_view);
template std::optional<InstallOutcome> from_word<InstallOutcome>(std::string_view);

}  // namespace quillbeat
