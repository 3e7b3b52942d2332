#include "lib/settings_store.h"

#include "core/build_config.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <set>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>

#include <fstream>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quillbeat {
namespace {

constexpr std::string_view kFileName = "settings.json";
constexpr std::string_view kAppIdentifier = build::kProgramIdentifier;
// New files are ".settings.json.<pid>.<n>.tmp": hidden, and never the name any reader opens.
constexpr std::string_view kTemporaryPrefix = ".settings.json.";
constexpr std::string_view kTemporarySuffix = ".tmp";

std::string system_text(int error) { return std::generic_category().message(error); }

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

std::optional<std::string> read_settings_file(const std::filesystem::path& file);
std::expected<void, std::string> replace_settings_file(const std::filesystem::path& dir, std::string_view text);

}  // namespace

std::filesystem::path data_directory() {
#ifdef _WIN32
  const wchar_t* appdata = _wgetenv(L"APPDATA");
  if (appdata != nullptr && std::filesystem::path(appdata).is_absolute()) {
    return std::filesystem::path(appdata) / kAppIdentifier;
  }
#else
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && std::filesystem::path(data_home).is_absolute()) {
    return std::filesystem::path(data_home) / kAppIdentifier;
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && std::filesystem::path(home).is_absolute()) {
    return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
  }
#endif
  return ".";
}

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
  const auto text = read_settings_file(dir / kFileName);
  if (!text) return Settings{};
  return parse_settings_file(*text).value_or(Settings{});
}

std::string settings_file_text(const Settings& settings) {
  return settings_to_json(settings).dump(2, ' ', false, Json::error_handler_t::replace);
}

std::expected<void, std::string> store_settings(const std::filesystem::path& dir, const Settings& settings) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return std::unexpected(error.message());
  return replace_settings_file(dir, settings_file_text(settings));
}

namespace {

std::string temporary_name(long process) {
  static std::atomic<unsigned long> counter{0};
  return std::string(kTemporaryPrefix) + std::to_string(process) + "." + std::to_string(counter++) +
         std::string(kTemporarySuffix);
}

#ifdef _WIN32

std::optional<std::string> read_settings_file(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string text(kSettingsFileLimit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::expected<void, std::string> replace_settings_file(const std::filesystem::path& dir, std::string_view text) {
  const auto temporary = dir / temporary_name(_getpid());
  std::error_code error;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
      const int saved = errno;
      std::filesystem::remove(temporary, error);
      return std::unexpected(system_text(saved));
    }
  }
  std::filesystem::rename(temporary, dir / kFileName, error);
  if (error) {
    const auto message = error.message();
    std::filesystem::remove(temporary, error);
    return std::unexpected(message);
  }
  return {};
}

#else

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  // Closes now so a failing close (a delayed write error) can be reported.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

std::optional<std::string> read_settings_file(const std::filesystem::path& file) {
  // Non-blocking so that a pipe put in the file's place cannot hang the job; only regular files count.
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat status {};
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  std::string text(kSettingsFileLimit + 1, '\0');
  std::size_t used = 0;
  while (used < text.size()) {
    const ssize_t got = ::read(fd.get(), text.data() + used, text.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  text.resize(used);
  return text;
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return std::unexpected(system_text(errno));
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

// Removes new files left by writers that were killed before their rename. A file whose process still
// runs (or whose number has been given to another process) is left alone, so a store in progress in
// another copy of the program is never disturbed.
void remove_leftovers(const std::filesystem::path& dir) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) continue;
    const std::string_view rest = std::string_view(name).substr(kTemporaryPrefix.size());
    pid_t process = 0;
    const auto [end_of_number, fault] = std::from_chars(rest.data(), rest.data() + rest.size(), process);
    const bool numbered = fault == std::errc{} && end_of_number != rest.data() + rest.size() && *end_of_number == '.';
    if (!numbered || process <= 0 || process == ::getpid()) continue;
    if (::kill(process, 0) != 0 && errno == ESRCH) ::unlink(it->path().c_str());
  }
}

std::expected<void, std::string> write_new_file(int fd, std::string_view text) {
  if (auto wrote = write_all(fd, text); !wrote) return wrote;
  if (::fsync(fd) != 0) return std::unexpected(system_text(errno));
  return {};
}

std::expected<void, std::string> replace_settings_file(const std::filesystem::path& dir, std::string_view text) {
  remove_leftovers(dir);

  std::filesystem::path temporary;
  int created = -1;
  for (int attempt = 0; created < 0 && attempt < 100; ++attempt) {
    temporary = dir / temporary_name(::getpid());
    created = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
    if (created < 0 && errno != EEXIST) return std::unexpected(system_text(errno));
  }
  if (created < 0) return std::unexpected(system_text(EEXIST));
  FileDescriptor fd(created);

  auto written = write_new_file(fd.get(), text);
  if (written && !fd.close()) written = std::unexpected(system_text(errno));
  if (written && ::rename(temporary.c_str(), (dir / kFileName).c_str()) != 0) {
    written = std::unexpected(system_text(errno));
  }
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }

  // The rename is what readers see; flushing the folder makes it last through a power cut. A folder
  // that cannot be flushed does not undo the store, so that is not reported.
  FileDescriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
  return {};
}

#endif

}  // namespace
}  // namespace quillbeat
