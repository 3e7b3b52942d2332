// One Mac user installing "Tool vantor" for real on this machine, for the tests of the install and of
// what it leaves: a home with an install folder, a data folder, a signed catalogue offering 1.4.0 over
// HTTPS on loopback, and the package made here, a tar archive that the hdiutil stand-in opens as a disk
// image (the stand-ins take the place of macOS's own tools, which cannot run here). Also the install job
// as a process of its own (tests/fixtures/install_child.cpp), which a test may kill or close. A scene
// sets HOME for the whole test process, so one scene at a time.
#pragma once

#include "core/install/install.h"
#include "support/catalogue_fixture.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat::testing {

inline const std::string kSceneBundle = "Tool vantor.app";

// The events a job sends, each with the moment it came. Safe from several threads.
struct Recorded {
  struct Event {
    std::string name;
    OrderedJson payload;
    std::chrono::steady_clock::time_point at;
  };

  EventSink sink();
  std::vector<Event> all();

  std::mutex mutex;
  std::vector<Event> events;
};

// What the package image holds.
enum class Image { bundle, wrong_version };
// How the server answers the package's address.
enum class Answer { whole, one_byte_changed, trickles };

// Answers with `body` at about 100 KiB a second: 2 KiB every 20 ms.
void trickle(httplib::Response& response, const std::shared_ptr<const std::string>& body, HttpsServer& server);

// The scene, fresh for each case; the working folder is restored when it goes.
class Scene {
 public:
  Scene();
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Sets (or unsets) an environment variable, which the stand-ins read too, until the scene ends.
  void set_env(const std::string& name, const std::optional<std::string>& value);
  // Runs the install from `working`, which must stay empty.
  void start_in_working_folder();

  [[nodiscard]] std::filesystem::path root() const { return home.path() / "Applications"; }
  [[nodiscard]] std::filesystem::path bundle() const { return root() / kSceneBundle; }

  // A bundle of `version` in place, with a file only that version has and a link.
  void install_before(const std::string& version);

  // Makes the image (a bundle image gets `filler` bytes more in a file of its own), signs its size and
  // checksum into the manifest, and has the server answer its address as told. Gives the image.
  std::string offer(Image image, Answer answer, std::size_t filler = 0);

  // The install job in this process, for the user's install folder, through the stand-ins.
  [[nodiscard]] std::expected<std::vector<InstallResult>, std::string> install(
      const std::vector<std::string>& ids = {"vantor"}, std::span<const CancelFlag* const> cancels = {});

  [[nodiscard]] std::optional<std::string> version_in_place() const;

  // What an install may leave behind and must not: anything in the data directory but the lock
  // files and the folder of partial downloads (a partial in it is named), and anything in the install
  // folder but the bundle.
  [[nodiscard]] std::vector<std::string> leftovers() const;

  TempDir home;
  TempDir data;
  TempDir working;
  std::filesystem::path data_directory = data.path();  // what the install is given as its data directory
  std::atomic<std::size_t> package_requests{0};
  CatalogueFixture catalogue;  // after what its handlers use, so its server stops first
  Recorded recorded;

 private:
  std::filesystem::path started_in_ = std::filesystem::current_path();
  std::vector<std::unique_ptr<ScopedEnv>> environment_;

  void serve(const std::string& path, const std::shared_ptr<const std::string>& image, Answer answer);
};

// Each event as "NAME PAYLOAD", the form the install process writes them in.
[[nodiscard]] std::vector<std::string> event_lines(Recorded& recorded);

// "{id} ok|not ok {outcome} \"{message}\"", for comparing results.
[[nodiscard]] std::string describe(const InstallResult& result);

// The install job of "vantor" as a process of its own, for the scene's home, data folder and catalogue,
// with `environment` added and the stand-ins of `standins`.
class InstallProcess {
 public:
  explicit InstallProcess(Scene& scene, const std::vector<std::string>& environment = {},
                          const std::filesystem::path& standins = QUILLBEAT_STANDIN_DIR);

  ChildProcess& operator*() { return *child_; }
  ChildProcess* operator->() { return &*child_; }

 private:
  TempDir ca_file_;
  std::optional<ChildProcess> child_;
};

// A package of 1.4.0 with forty files, so that a copy slowed by the ditto stand-in takes seconds, and
// `filler` bytes more, so that a trickled download does too; served whole or trickled.
struct ManyFiles {
  std::shared_ptr<const std::string> image;
  std::string path;          // where the server answers it
  std::size_t tree_entries;  // in the bundle: the parts, the bundle, Contents, Resources, Info.plist
};
[[nodiscard]] ManyFiles offer_many_files(Scene& scene, Answer answer, std::size_t filler = 0);

// Waits up to `limit` for `done`.
[[nodiscard]] bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// True once the slowed copy has begun: some file of the new bundle stands in the install folder.
[[nodiscard]] bool copy_begun(const Scene& scene);

// Lines of the install process's output: some bytes of the download have come; the placing began.
[[nodiscard]] bool downloading_some(const std::string& line);
[[nodiscard]] bool installing(const std::string& line);

}  // namespace quillbeat::testing
