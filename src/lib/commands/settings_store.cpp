#include "lib/commands/settings_store.h"

#include "core/install/install_leftovers.h"
#include "core/os/os.h"

#include <optional>
#include <set>
#include <string>
#include <system_error>

namespace quillbeat {
namespace {

constexpr std::string_view kFileName = "settings.json";

// Reads a settings file as a flat object of its top-level members. Values that are arrays or objects
// are kept as empty ones of the same kind, which is all the record reader needs to refuse them; a
// repeated member, a top level other than an object, or nesting deeper than kMaxJsonDepth stops the
// reading at once.
class TopLevelReader {
 public:
  Json members = Json::object();

  bool null() { return scalar(nullptr); }
  bool boolean(bool value) { return scalar(value); }
  bool number_integer(Json::number_integer_t value) { return scalar(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return scalar(value); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return scalar(value); }
  bool string(Json::string_t& value) { return scalar(value); }
  bool binary(Json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return depth_ > 0 && open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& name) {
    if (depth_ != 1) return true;
    if (!seen_.insert(name).second) return false;
    key_ = name;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool scalar(Json value) {
    if (depth_ == 0) return false;
    if (depth_ == 1) members[key_] = std::move(value);
    return true;
  }

  bool open(Json empty) {
    if (depth_ == 1) members[key_] = std::move(empty);
    return ++depth_ <= kMaxJsonDepth;
  }

  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  std::string key_;
  std::set<std::string, std::less<>> seen_;
};

}  // namespace

std::optional<Settings> parse_settings_file(std::string_view text) {
  // A byte-order mark is not part of a JSON text; the JSON library would skip one silently. It also
  // takes a zero byte for the end of the input, so "{...}" followed by one and anything at all would
  // pass; no JSON text holds a raw zero byte.
  if (text.size() > kSettingsFileLimit || text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  try {
    TopLevelReader reader;
    if (!Json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
    auto settings = settings_from_json(reader.members);
    if (!settings) return std::nullopt;
    return *settings;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Settings load_settings(const std::filesystem::path& dir) {
  if (!is_own_data_directory(dir)) return Settings{};
  // One byte over the limit is read, so that a larger file is seen to be one.
  const auto text = os::read_regular_file(dir / kFileName, kSettingsFileLimit + 1);
  if (!text) return Settings{};
  return parse_settings_file(*text).value_or(Settings{});
}

std::string settings_file_text(const Settings& settings) {
  return settings_to_json(settings).dump(2, ' ', false, Json::error_handler_t::replace);
}

std::expected<void, std::string> store_settings(const std::filesystem::path& dir, const Settings& settings) {
  if (!is_own_data_directory(dir)) return std::unexpected(std::string(kNoHomeSettingsMessage));
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return std::unexpected(error.message());
  // New files are ".settings.json.<pid>.<n>.tmp": hidden, and never the name any reader opens.
  const std::filesystem::path file = dir / kFileName;
  os::remove_abandoned_replacements(file);
  return os::replace_file(file, settings_file_text(settings));
}

}  // namespace quillbeat
