// installer-properties FILE: the child's side runs libmsi in this process, under limits set first;
// the parent's side starts it and reads its one JSON line.
#include "installer_properties.h"

#include "commands.h"
#include "core/os/run_program.h"
#include "core/text/json.h"

#include <libmsi.h>
#include <sys/resource.h>

#include <chrono>
#include <iostream>
#include <memory>

namespace quillbeat::sign {
namespace {

// Enough for libmsi to read the tables of any package the manifest may list (at most 1 GiB).
constexpr rlim_t kChildMemoryLimit = rlim_t{1} << 30;
constexpr rlim_t kChildSecondsLimit = 20;

// A build under AddressSanitizer or ThreadSanitizer reserves terabytes of address space for its shadow
// memory and cannot run under an address-space limit; those test builds keep the time limit alone.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif

void limit(int resource, rlim_t value) {
  const rlimit wanted{.rlim_cur = value, .rlim_max = value};
  static_cast<void>(setrlimit(resource, &wanted));
}

// libmsi and glib report a file they cannot read through the log as well; the answer says it.
void drop_log(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

template <typename T>
struct GObjectFree {
  void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, GObjectFree<T>>;

// The value of one property, cut at kPropertyValueLimit bytes; nothing when it is not there.
std::optional<std::string> property(LibmsiDatabase* database, const char* name) {
  const std::string sql = std::string("SELECT `Value` FROM `Property` WHERE `Property` = '") + name + "'";
  GError* error = nullptr;
  const Owned<LibmsiQuery> query(libmsi_query_new(database, sql.c_str(), &error));
  if (error != nullptr) g_error_free(error);
  error = nullptr;
  if (!query || !libmsi_query_execute(query.get(), nullptr, &error)) {
    if (error != nullptr) g_error_free(error);
    return std::nullopt;
  }
  const Owned<LibmsiRecord> record(libmsi_query_fetch(query.get(), &error));
  if (error != nullptr) g_error_free(error);
  if (!record || libmsi_record_get_field_count(record.get()) < 1 || libmsi_record_is_null(record.get(), 1)) {
    return std::nullopt;
  }
  gchar* text = libmsi_record_get_string(record.get(), 1);
  if (text == nullptr) return std::nullopt;
  std::string value(text);
  g_free(text);
  if (value.size() > kPropertyValueLimit) value.resize(kPropertyValueLimit);
  return value;
}

OrderedJson or_null(const std::optional<std::string>& text) { return text ? OrderedJson(*text) : OrderedJson(nullptr); }

}  // namespace

int run_installer_properties(Arguments arguments) {
  if (arguments.size() != 1) return kExitUsage;
  limit(RLIMIT_CPU, kChildSecondsLimit);
  if (kLimitAddressSpace) limit(RLIMIT_AS, kChildMemoryLimit);
  limit(RLIMIT_CORE, 0);
  g_log_set_default_handler(&drop_log, nullptr);

  const std::string file(arguments[0]);
  GError* error = nullptr;
  const Owned<LibmsiDatabase> database(libmsi_database_new(file.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &error));
  if (error != nullptr) g_error_free(error);
  OrderedJson answer;
  answer["installer"] = database != nullptr;
  if (database) {
    answer["ProductName"] = or_null(property(database.get(), "ProductName"));
    answer["ProductVersion"] = or_null(property(database.get(), "ProductVersion"));
  }
  std::cout << answer.dump(-1, ' ', false, OrderedJson::error_handler_t::replace) << '\n';
  return kExitSuccess;
}

std::expected<InstallerProperties, std::string> read_installer_properties(const std::filesystem::path& program,
                                                                          const std::filesystem::path& file) {
  // Its own processor-time limit is 20 seconds; a reader stuck waiting is stopped here.
  constexpr std::chrono::minutes kTimeLimit{1};
  const auto output =
      os::run_program(program, {"installer-properties", file.string()}, kTimeLimit, os::ExitFailure::kProgramErrorLine);
  if (!output) return std::unexpected(output.error());
  const std::optional<Json> answer = parse_json_strict(*output);
  const auto text = [&](const char* name) -> std::optional<std::string> {
    const auto found = answer->find(name);
    if (found == answer->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  if (!answer || !answer->is_object() || !answer->contains("installer") || !(*answer)["installer"].is_boolean()) {
    return std::unexpected(std::string("its answer could not be read"));
  }
  return InstallerProperties{.is_installer = (*answer)["installer"].get<bool>(),
                             .product_name = text("ProductName"),
                             .product_version = text("ProductVersion")};
}

}  // namespace quillbeat::sign
