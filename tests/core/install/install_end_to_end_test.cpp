// Installing a tool for the macOS rules, for real on this machine: the job refreshes a signed
// catalogue and downloads the package over HTTPS on loopback, the hdiutil stand-in opens the image (a
// tar archive made here), the ditto stand-in copies the bundle and the plutil stand-in reads its
// version. The stand-ins take the place of macOS's own tools, which cannot run here.
// The steps have tests of their own (download_test, place_bundle_test); here they run together.
#include "core/install/install.h"

#include "core/build_config.h"
#include "core/catalogue/tool_status.h"
#include "core/install/install_leftovers.h"
#include "core/trust/sha256.h"
#include "support/bundle_tree.h"
#include "support/catalogue_fixture.h"
#include "support/child_process.h"
#include "support/package_fixture.h"
#include "support/scoped_env.h"
#include "support/standins.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quillbeat {
namespace {

using namespace std::chrono_literals;
using testing::CatalogueFixture;
using testing::TempDir;
using testing::tree_of;
using testing::what_stands;
namespace fs = std::filesystem;

const std::string kBundle = "Tool vantor.app";

struct Recorded {
  struct Event {
    std::string name;
    OrderedJson payload;
    std::chrono::steady_clock::time_point at;
  };

  EventSink sink() {
    return [this](std::string_view event, const OrderedJson& payload) {
      std::lock_guard lock(mutex);
      events.push_back({std::string(event), payload, std::chrono::steady_clock::now()});
    };
  }
  std::vector<Event> all() {
    std::lock_guard lock(mutex);
    return events;
  }

  std::mutex mutex;
  std::vector<Event> events;
};

// What the package image holds.
enum class Image { bundle, wrong_version };
// How the server answers the package's address.
enum class Answer { whole, one_byte_changed, trickles };

// Answers with `body` at about 100 KiB a second: 2 KiB every 20 ms.
void trickle(httplib::Response& response, const std::shared_ptr<const std::string>& body,
             testing::HttpsServer& server) {
  response.set_content_provider(body->size(), "application/octet-stream",
                                [body, &server](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                  if (offset > 0 && !server.pause(20ms)) return false;
                                  return sink.write(body->data() + offset, std::min<std::size_t>(length, 2048));
                                });
}

// One Mac user, one catalogue offering "Tool vantor" 1.4.0, one package server: fresh for each case.
class Scene {
 public:
  Scene() {
    ::setenv("HOME", home.path().c_str(), 1);
    catalogue.add_tool("vantor");
    catalogue.publish();
  }
  ~Scene() { fs::current_path(started_in_); }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Sets (or unsets) an environment variable, which the stand-ins read too, until the scene ends.
  void set_env(const std::string& name, const std::optional<std::string>& value) {
    environment_.push_back(std::make_unique<testing::ScopedEnv>(name, value));
  }
  // Runs the install from `working`, which must stay empty.
  void start_in_working_folder() { fs::current_path(working.path()); }

  [[nodiscard]] fs::path root() const { return home.path() / "Applications"; }
  [[nodiscard]] fs::path bundle() const { return root() / kBundle; }

  // A bundle of `version` in place, with a file only that version has and a link.
  void install_before(const std::string& version) {
    testing::write_bundle(root(), kBundle, version, {{"Contents/old-only.txt", "old"}});
    fs::create_symlink("old-only.txt", bundle() / "Contents" / "old-link");
  }

  // Makes the image (a bundle image gets `filler` bytes more in a file of its own), signs its size and
  // checksum into the manifest, and has the server answer its address as told. Gives the image.
  std::string offer(Image image, Answer answer, std::size_t filler = 0) {
    const TempDir scratch;
    switch (image) {
      case Image::bundle:
        testing::write_new_bundle(scratch.path(), kBundle, filler);
        break;
      case Image::wrong_version:
        testing::write_bundle(scratch.path(), kBundle, "1.3.9");
        break;
    }
    const std::string bytes = testing::pack_image(scratch.path());
    const std::string path = testing::offer_mac_package(catalogue, "vantor", bytes.size(), sha256_hex(bytes));
    serve(path, std::make_shared<const std::string>(bytes), answer);
    return bytes;
  }

  [[nodiscard]] std::expected<std::vector<InstallResult>, std::string> install(const std::vector<std::string>& ids = {
                                                                                   "vantor"}) {
    Settings settings;
    settings.install_location = InstallLocation::user;
    return install_tools(ids, settings, data.path(), testing::mac_context(catalogue), recorded.sink());
  }

  [[nodiscard]] std::optional<std::string> version_in_place() const {
    if (!fs::is_directory(bundle())) return std::nullopt;
    return probe_installed_version(bundle(), testing::standin("plutil"));
  }

  // What an install may leave behind and must not: anything in the data directory but the lock
  // files, and anything in the install folder but the bundle.
  [[nodiscard]] std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(data.path())) {
      const fs::path name = item.path().lexically_relative(data.path());
      if (name == "installing" || (name.parent_path() == "installing" && name.extension() == ".lock")) continue;
      found.push_back("data: " + name.string());
    }
    if (fs::is_directory(root())) {
      for (const auto& item : fs::directory_iterator(root())) {
        if (item.path().filename() != kBundle) found.push_back("install folder: " + item.path().filename().string());
      }
    }
    return found;
  }

  TempDir home;
  TempDir data;
  TempDir working;
  std::atomic<std::size_t> package_requests{0};
  CatalogueFixture catalogue;  // after what its handlers use, so its server stops first
  Recorded recorded;

 private:
  fs::path started_in_ = fs::current_path();
  std::vector<std::unique_ptr<testing::ScopedEnv>> environment_;

  void serve(const std::string& path, const std::shared_ptr<const std::string>& image, Answer answer) {
    catalogue.server.handle(path, [this, image, answer](const httplib::Request&, httplib::Response& response) {
      ++package_requests;
      std::string body = *image;
      switch (answer) {
        case Answer::whole:
          break;
        case Answer::one_byte_changed:
          body[body.size() / 2] ^= 1;
          break;
        case Answer::trickles:
          trickle(response, image, catalogue.server);
          return;
      }
      response.set_content(body, "application/octet-stream");
    });
  }
};

std::string describe(const InstallResult& result) {
  return result.id + " " + (result.ok ? "ok " : "not ok ") + std::string(to_word(result.outcome)) + " \"" +
         result.message + '"';
}

TEST(MacInstall, InstallsUpdatesOrRefusesAndNeverHarmsTheBundleInPlace) {
  struct Case {
    std::string name;
    std::optional<std::string> before;  // the version in place before, if any
    Image image;
    Answer answer;
    bool fetches;                      // the package is requested
    InstallOutcome outcome;            // ok is true unless failed
    std::string message;               // "{root}" stands for the install folder
    std::optional<std::string> after;  // the version in place afterwards
    // A file where the install folder must be: writing there is refused even to root, who runs CI.
    bool file_in_place_of_install_folder = false;
    // Anything else the case needs before the install: what stands at the bundle's place, the
    // environment.
    std::function<void(Scene&)> prepare = {};
  };
  using enum InstallOutcome;
  const std::string nothing = " Nothing was installed.";
  const Case cases[] = {
      {"fresh install", {}, Image::bundle, Answer::whole, true, installed, "Tool vantor 1.4.0 is installed.", "1.4.0"},
      {"update", "1.3.0", Image::bundle, Answer::whole, true, updated, "Tool vantor is updated to 1.4.0.", "1.4.0"},
      {"already installed", "1.4.0", Image::bundle, Answer::whole, false, already_installed,
       "Tool vantor 1.4.0 is already installed.", "1.4.0"},
      {"newer installed", "1.5.0", Image::bundle, Answer::whole, false, already_installed,
       "Tool vantor 1.5.0 is already installed.", "1.5.0"},
      {"checksum", "1.3.0", Image::bundle, Answer::one_byte_changed, true, failed,
       "The download of Tool vantor does not match its signed checksum." + nothing, "1.3.0"},
      {"wrong version inside", "1.3.0", Image::wrong_version, Answer::whole, true, failed,
       "The package of Tool vantor does not hold version 1.4.0." + nothing, "1.3.0"},
      {"install folder not writable",
       {},
       Image::bundle,
       Answer::whole,
       false,
       failed,
       "Tool vantor could not be installed: the folder {root} cannot be written (Not a directory)." + nothing,
       {},
       true},
      {"a file in place of the bundle",
       {},
       Image::bundle,
       Answer::whole,
       false,
       failed,
       "Tool vantor could not be installed: {bundle} is not an application bundle." + nothing,
       {},
       false,
       [](Scene& scene) { testing::write_file(scene.bundle(), "not a bundle"); }},
      {"a link to a bundle in place of the bundle",
       {},
       Image::bundle,
       Answer::whole,
       false,
       failed,
       "Tool vantor could not be installed: {bundle} is not an application bundle." + nothing,
       "1.3.0",
       false,
       [](Scene& scene) {
         testing::write_bundle(scene.home.path() / "elsewhere", kBundle, "1.3.0");
         fs::create_directories(scene.root());
         fs::create_directory_symlink(scene.home.path() / "elsewhere" / kBundle, scene.bundle());
       }},
      {"no absolute home folder",
       {},
       Image::bundle,
       Answer::whole,
       false,
       failed,
       "Tool vantor could not be installed: this account has no home folder to install into." + nothing,
       {},
       false,
       [](Scene& scene) {
         scene.start_in_working_folder();
         scene.set_env("HOME", "~");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    if (c.before) scene.install_before(*c.before);
    if (c.file_in_place_of_install_folder) testing::write_file(scene.root(), "not a folder");
    const std::string image = scene.offer(c.image, c.answer);
    if (c.prepare) c.prepare(scene);
    const auto before = tree_of(scene.bundle());
    const std::string standing_before = what_stands(scene.bundle());

    const auto started = std::chrono::steady_clock::now();
    const auto results = scene.install();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    ASSERT_TRUE(results) << results.error();
    ASSERT_EQ(results->size(), 1u);
    std::string message = c.message;
    for (const auto& [placeholder, value] : {std::pair<std::string, std::string>{"{root}", scene.root().string()},
                                             {"{bundle}", scene.bundle().string()}}) {
      if (const auto at = message.find(placeholder); at != std::string::npos)
        message.replace(at, placeholder.size(), value);
    }
    EXPECT_EQ(describe(results->front()), describe({"vantor", c.outcome != failed, c.outcome, message}));

    EXPECT_EQ(scene.version_in_place(), c.after);
    EXPECT_TRUE(fs::is_empty(scene.working.path())) << "nothing is made where the program started";
    if (c.outcome == failed || c.outcome == already_installed) {
      EXPECT_EQ(tree_of(scene.bundle()), before) << "the bundle in place is exactly as it was";
      EXPECT_EQ(what_stands(scene.bundle()), standing_before) << "what stands at its place is untouched";
    } else {
      const auto after = tree_of(scene.bundle());
      EXPECT_FALSE(after.contains("Contents/old-only.txt")) << "the old version's files are gone";
      EXPECT_FALSE(after.contains("Contents/old-link"));
      EXPECT_TRUE(after.at("Contents/new-only.txt").ends_with(" new"));
      EXPECT_EQ(after.at("Contents/MacOS/vantor"), "f 755 #!/bin/sh\n") << "modes are kept";
      EXPECT_EQ(after.at("Contents/new-link"), "l MacOS/vantor") << "links stay links";
    }
    EXPECT_EQ(scene.package_requests > 0, c.fetches);
    EXPECT_EQ(scene.leftovers(), std::vector<std::string>{});

    const auto events = scene.recorded.all();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "install-result");
    EXPECT_EQ(events.back().payload, to_json(results->front()));
    for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].name, "install-phase");
  }
}

TEST(MacInstall, ReportsPhasesInOrderWithByteCountsAtMostTenTimesASecond) {
  Scene scene;
  scene.install_before("1.3.0");
  // About 160 KiB at the trickle's pace: some 1.6 seconds.
  const std::string image = scene.offer(Image::bundle, Answer::trickles, 150'000);

  const auto results = scene.install();
  ASSERT_TRUE(results) << results.error();
  EXPECT_EQ(describe(results->at(0)),
            describe({"vantor", true, InstallOutcome::updated, "Tool vantor is updated to 1.4.0."}));

  const auto events = scene.recorded.all();
  const std::string total = std::to_string(image.size());
  std::vector<std::uint64_t> counts;
  std::vector<std::chrono::steady_clock::time_point> times;
  std::vector<std::string> later;
  for (const auto& event : events) {
    if (event.name != "install-phase") {
      later.push_back(event.name);
      continue;
    }
    EXPECT_EQ(event.payload.size(), 2u);
    EXPECT_EQ(event.payload["id"], "vantor");
    const std::string phase = event.payload["phase"];
    if (phase.starts_with("downloading ")) {
      ASSERT_TRUE(later.empty()) << "every download count comes before the other phases";
      std::istringstream words(phase.substr(12));
      std::uint64_t done = 0;
      std::string of;
      words >> done >> of;
      EXPECT_EQ(of, total);
      counts.push_back(done);
      times.push_back(event.at);
    } else {
      later.push_back(phase);
    }
  }
  EXPECT_EQ(later, (std::vector<std::string>{"verifying", "installing", "install-result"}));
  ASSERT_GE(counts.size(), 5u) << "counts arrive while the download runs";
  EXPECT_EQ(counts.front(), 0u);
  EXPECT_EQ(counts.back(), image.size());
  EXPECT_EQ(std::ranges::count(counts, image.size()), 1) << "the whole count is told once";
  EXPECT_TRUE(std::ranges::is_sorted(counts)) << "counts never go back";
  // Between any two reports but the last (which comes as soon as the download ends) lie 100 ms.
  for (std::size_t i = 1; i + 1 < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 100ms) << "report " << i;
  const auto span = std::chrono::duration<double>(times.back() - times.front()).count();
  EXPECT_LE(static_cast<double>(counts.size()), span * 10 + 2);
}

TEST(MacInstall, AnswersIdsOneAfterAnotherInRequestOrder) {
  Scene scene;
  scene.offer(Image::bundle, Answer::whole);
  const auto results = scene.install({"vantor", "nope", "vantor"});
  ASSERT_TRUE(results) << results.error();
  ASSERT_EQ(results->size(), 3u);
  EXPECT_EQ(describe(results->at(0)),
            describe({"vantor", true, InstallOutcome::installed, "Tool vantor 1.4.0 is installed."}));
  EXPECT_EQ(describe(results->at(1)), describe({"nope", false, InstallOutcome::failed, "Not in the signed list."}));
  EXPECT_EQ(describe(results->at(2)),
            describe({"vantor", true, InstallOutcome::already_installed, "Tool vantor 1.4.0 is already installed."}));
  EXPECT_EQ(scene.package_requests, 1u);

  std::vector<std::string> seen;
  for (const auto& event : scene.recorded.all()) {
    const std::string what = event.name == "install-result" ? "result " + event.payload["id"].get<std::string>()
                                                            : event.payload["phase"].get<std::string>();
    if (!what.starts_with("downloading")) seen.push_back(what);
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"verifying", "installing", "result vantor", "result nope", "result vantor"}));
}

// The install job as a process of its own (tests/fixtures/install_child.cpp), for the scene.
class InstallProcess {
 public:
  InstallProcess(Scene& scene, const std::vector<std::string>& environment = {},
                 const fs::path& standins = QUILLBEAT_STANDIN_DIR) {
    testing::write_file(ca_file_.path() / "ca.pem", testing::HttpsServer::ca_pem());
    std::vector<std::string> variables = {"HOME=" + scene.home.path().string()};
    variables.insert(variables.end(), environment.begin(), environment.end());
    child_.emplace(fs::path(QUILLBEAT_FIXTURE_BIN) / "install_child",
                   std::vector<std::string>{scene.catalogue.server.base(), scene.catalogue.list_key.public_key(),
                                            (ca_file_.path() / "ca.pem").string(), scene.data.path().string(),
                                            standins.string(), "vantor"},
                   variables);
  }

  testing::ChildProcess& operator*() { return *child_; }
  testing::ChildProcess* operator->() { return &*child_; }

 private:
  TempDir ca_file_;
  std::optional<testing::ChildProcess> child_;
};

// A package of 1.4.0 with forty files, so that a copy slowed by the ditto stand-in takes seconds, and
// `filler` bytes more, so that a trickled download does too; served whole or trickled.
struct ManyFiles {
  std::shared_ptr<const std::string> image;
  std::string path;          // where the server answers it
  std::size_t tree_entries;  // in the bundle: the parts, the bundle, Contents, Resources, Info.plist
};

ManyFiles offer_many_files(Scene& scene, Answer answer, std::size_t filler = 0) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 40; ++i) files["Contents/Resources/part-" + std::to_string(i)] = std::string(4000, 'a' + i % 26);
  if (filler > 0) files["Contents/Resources/filler"] = std::string(filler, 'f');
  const TempDir scratch;
  testing::write_bundle(scratch.path(), kBundle, "1.4.0", files);
  auto image = std::make_shared<const std::string>(testing::pack_image(scratch.path()));
  const std::string path = testing::offer_mac_package(scene.catalogue, "vantor", image->size(), sha256_hex(*image));
  if (answer == Answer::whole) {
    scene.catalogue.server.serve(path, *image);
  } else {
    scene.catalogue.server.handle(
        path, [image, &server = scene.catalogue.server](const httplib::Request&, httplib::Response& response) {
          trickle(response, image, server);
        });
  }
  return {image, path, files.size() + 4};
}

// Waits up to `limit` for `done`.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// True once the slowed copy has begun: some file of the new bundle stands in the install folder.
bool copy_begun(const Scene& scene) {
  std::error_code error;
  for (fs::recursive_directory_iterator item(scene.root(), error), end; !error && item != end; item.increment(error)) {
    if (item->path().filename().string().starts_with("part-")) return true;
  }
  return false;
}

bool downloading_some(const std::string& line) {
  const std::string prefix = R"(install-phase {"id":"vantor","phase":"downloading )";
  return line.starts_with(prefix) && !line.starts_with(prefix + "0 ");
}

bool installing(const std::string& line) { return line == R"(install-phase {"id":"vantor","phase":"installing"})"; }

TEST(MacInstall, AKilledInstallLeavesTheOldBundleWholeAndTheNextOneClearsUp) {
  struct Case {
    std::string name;
    Answer answer;
    std::vector<std::string> environment;
    std::function<bool(const std::string&)> killed_after;  // the line of the install's output it waits for
  };
  const Case cases[] = {
      {"during the download", Answer::trickles, {}, downloading_some},
      {"during the copy", Answer::whole, {"QUILLBEAT_DITTO_PAUSE_MS=150"}, installing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.install_before("1.3.0");
    const auto before = tree_of(scene.bundle());
    // Many files, so the slowed copy takes seconds; a large package, so the trickle does too.
    const ManyFiles package = offer_many_files(scene, c.answer);

    {
      InstallProcess install(scene, c.environment);
      ASSERT_TRUE(install->wait_for_line(c.killed_after, 20s)) << "the install never got there";
      if (c.answer == Answer::whole) {
        ASSERT_TRUE(wait_until([&] { return copy_begun(scene); }, 2s));
      }
      install->kill_group();
    }
    EXPECT_EQ(tree_of(scene.bundle()), before) << "the old bundle is whole";
    EXPECT_EQ(scene.version_in_place(), "1.3.0");
    EXPECT_NE(scene.leftovers(), std::vector<std::string>{}) << "the killed install left work behind";

    scene.catalogue.server.serve(package.path, *package.image);
    const auto results = scene.install();
    ASSERT_TRUE(results) << results.error();
    EXPECT_EQ(describe(results->at(0)),
              describe({"vantor", true, InstallOutcome::updated, "Tool vantor is updated to 1.4.0."}));
    EXPECT_EQ(scene.version_in_place(), "1.4.0");
    EXPECT_EQ(tree_of(scene.bundle()).size(), package.tree_entries);
    EXPECT_EQ(scene.leftovers(), std::vector<std::string>{});
  }
}

// The stand-ins in a folder of their own, with an hdiutil whose detach first leaves a mark and sleeps
// for a minute: an install can be stopped after its swap, while the image is being detached.
class SlowDetachStandins {
 public:
  SlowDetachStandins() {
    for (const char* name : {"plutil", "ditto"}) fs::create_symlink(testing::standin(name), dir_.path() / name);
    const fs::path hdiutil = dir_.path() / "hdiutil";
    testing::write_file(hdiutil, "#!/bin/sh\nif [ \"$1\" = detach ]; then : >'" + detaching().string() +
                                     "'; sleep 60; fi\nexec '" + testing::standin("hdiutil").string() + "' \"$@\"\n");
    fs::permissions(hdiutil, fs::perms(0755));
  }
  [[nodiscard]] const fs::path& path() const { return dir_.path(); }
  // Stands once a detach has begun.
  [[nodiscard]] fs::path detaching() const { return dir_.path() / "detaching"; }

 private:
  TempDir dir_;
};

TEST(MacInstall, WhatAKilledInstallLeftIsClearedWhateverTheNextAnswer) {
  enum class Killed { during_the_copy, after_the_swap };
  // What comes next: an install, a program starting (LeftoverClearing), or quillbeat-cli starting.
  enum class Next { install, program_start, command_line_start };
  struct Case {
    Killed killed;
    Next next;
    std::string answer;  // of the install that comes next
    std::string after;   // the version in place at the end
  };
  const std::string updated = "Tool vantor is updated to 1.4.0.";
  const std::string already = "Tool vantor 1.4.0 is already installed.";
  const Case cases[] = {
      {Killed::during_the_copy, Next::install, updated, "1.4.0"},
      {Killed::during_the_copy, Next::program_start, "", "1.3.0"},
      {Killed::after_the_swap, Next::install, already, "1.4.0"},
      {Killed::after_the_swap, Next::program_start, "", "1.4.0"},
      {Killed::after_the_swap, Next::command_line_start, "", "1.4.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.killed == Killed::during_the_copy ? "killed during the copy" : "killed after the swap") +
                 (c.next == Next::install         ? ", then an install"
                  : c.next == Next::program_start ? ", then a program starts"
                                                  : ", then quillbeat-cli starts"));
    Scene scene;
    scene.install_before("1.3.0");
    const ManyFiles package = offer_many_files(scene, Answer::whole);
    const SlowDetachStandins slow_detach;
    {
      const bool in_copy = c.killed == Killed::during_the_copy;
      InstallProcess install(
          scene, in_copy ? std::vector<std::string>{"QUILLBEAT_DITTO_PAUSE_MS=150"} : std::vector<std::string>{},
          in_copy ? fs::path(QUILLBEAT_STANDIN_DIR) : slow_detach.path());
      ASSERT_TRUE(install->wait_for_line(installing, 20s)) << "the install never got there";
      if (in_copy) {
        ASSERT_TRUE(wait_until([&] { return copy_begun(scene); }, 2s));
      } else {
        ASSERT_TRUE(wait_until([&] { return fs::exists(slow_detach.detaching()); }, 20s)) << "no detach began";
        ASSERT_EQ(scene.version_in_place(), "1.4.0") << "the swap came before the detach";
      }
      install->kill_group();
    }
    const auto left = scene.leftovers();
    EXPECT_TRUE(std::ranges::any_of(left, [](const std::string& item) {
      return item.starts_with("install folder: .Tool vantor.app.new-");
    })) << "a copy stands beside the bundle";
    EXPECT_TRUE(std::ranges::any_of(left, [](const std::string& item) {
      return item.find("/mount-") != std::string::npos;
    })) << "the image is still attached";

    if (c.next == Next::install) {
      const auto results = scene.install();
      ASSERT_TRUE(results) << results.error();
      EXPECT_EQ(results->at(0).message, c.answer);
    } else if (c.next == Next::program_start) {
      const LeftoverClearing clearing(scene.data.path(), testing::standin_programs());
    } else {
      // Its data folder is the scene's, by way of XDG_DATA_HOME; it ends only once the clearing has.
      const TempDir data_home;
      fs::create_directory_symlink(scene.data.path(), data_home.path() / build::kProgramIdentifier);
      testing::ChildProcess cli(fs::path(QUILLBEAT_BIN_DIR) / "quillbeat-cli", {"--help"},
                                {"XDG_DATA_HOME=" + data_home.path().string()});
      EXPECT_EQ(cli.finish(30s), 0);
    }
    EXPECT_EQ(scene.version_in_place(), c.after);
    EXPECT_EQ(scene.leftovers(), std::vector<std::string>{});
  }
}

TEST(MacInstall, ClosingTheWindowEndsTheProgramOnceNoBundleIsBeingPlaced) {
  struct Case {
    std::string name;
    Answer answer;
    std::vector<std::string> environment;
    std::function<bool(const std::string&)> closed_after;  // the line of the install's output it waits for
    std::string after;                                     // the version in place when the program has ended
  };
  const Case cases[] = {
      // The download is dropped: some five seconds of it are left when the window closes.
      {"during the download", Answer::trickles, {}, downloading_some, "1.3.0"},
      // The copy (some six seconds), the swap and the clearing run to their end.
      {"during the copy", Answer::whole, {"QUILLBEAT_DITTO_PAUSE_MS=150"}, installing, "1.4.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.install_before("1.3.0");
    const auto before = tree_of(scene.bundle());
    const ManyFiles package = offer_many_files(scene, c.answer, c.answer == Answer::trickles ? 500'000 : 0);
    std::vector<std::string> environment = c.environment;
    environment.emplace_back("INSTALL_CHILD_WINDOW=1");
    InstallProcess install(scene, environment);
    ASSERT_TRUE(install->wait_for_line(c.closed_after, 20s)) << "the install never got there";
    if (c.answer == Answer::whole) {
      ASSERT_TRUE(wait_until([&] { return copy_begun(scene); }, 2s));
    }

    const auto closed = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(install->pid(), SIGUSR1), 0);
    EXPECT_EQ(install->finish(30s), 0);
    const auto took = std::chrono::steady_clock::now() - closed;
    EXPECT_TRUE(std::ranges::find(install->lines(), "closed") != install->lines().end());

    EXPECT_EQ(scene.version_in_place(), c.after);
    if (c.answer == Answer::whole) {
      EXPECT_EQ(tree_of(scene.bundle()).size(), package.tree_entries) << "the new bundle is whole";
      EXPECT_EQ(scene.leftovers(), std::vector<std::string>{}) << "the placing ended with its own clearing";
    } else {
      EXPECT_LT(took, 2s) << "a download is not waited for";
      EXPECT_EQ(tree_of(scene.bundle()), before) << "the old bundle is whole";
      EXPECT_NE(scene.leftovers(), std::vector<std::string>{}) << "the dropped download";
      { const LeftoverClearing clearing(scene.data.path(), testing::standin_programs()); }
      EXPECT_EQ(scene.leftovers(), std::vector<std::string>{}) << "cleared when a program next starts";
    }
  }
}

TEST(MacInstall, TheWorkFoldersAreNeverFollowedThroughALink) {
  enum class Next { install, program_start };
  struct Case {
    std::string name;
    // Plants a link into the scene (the install's work folder, the install folder) to `outside`; gives it.
    std::function<fs::path(const Scene&, const fs::path& outside)> plant;
  };
  const auto work = [](const Scene& scene) { return bundle_work(scene.data.path(), kBundle); };
  const Case cases[] = {
      {"a link at the work folder",
       [&](const Scene& scene, const fs::path& outside) {
         fs::create_directories(work_root(scene.data.path()));
         fs::create_directory_symlink(outside, work(scene).folder);
         return work(scene).folder;
       }},
      {"a link at a mount folder in the work folder",
       [&](const Scene& scene, const fs::path& outside) {
         fs::create_directories(work(scene).folder);
         fs::create_directory_symlink(outside / "mount-a1b2c3", work(scene).folder / "mount-d4e5f6");
         return work(scene).folder / "mount-d4e5f6";
       }},
      {"a link as the work folder's note of its copy",
       [&](const Scene& scene, const fs::path& outside) {
         fs::create_directories(work(scene).folder);
         fs::create_directories(outside / ".Tool vantor.app.new-0123abcd");
         testing::write_file(outside / "note", (outside / ".Tool vantor.app.new-0123abcd").string());
         fs::create_symlink(outside / "note", work(scene).folder / "copy");
         return work(scene).folder / "copy";
       }},
      {"a link named as a copy beside the bundle",
       [&](const Scene& scene, const fs::path& outside) {
         fs::create_symlink(outside, scene.root() / ".Tool vantor.app.new-0123abcd");
         return scene.root() / ".Tool vantor.app.new-0123abcd";
       }},
  };
  for (const Case& c : cases) {
    for (const Next next : {Next::install, Next::program_start}) {
      SCOPED_TRACE(c.name + (next == Next::install ? ", then an install" : ", then a program starts"));
      Scene scene;
      scene.install_before("1.3.0");
      scene.offer(Image::bundle, Answer::whole);
      // Someone's files, in the form a work folder has: a non-empty mount folder and a download.
      const TempDir outside;
      testing::write_file(outside.path() / "mount-a1b2c3" / "precious.txt", "mine");
      testing::write_file(outside.path() / "download-x1y2z3" / "package.dmg", "mine too");
      const fs::path link = c.plant(scene, outside.path());
      const auto theirs = tree_of(outside.path());

      if (next == Next::install) {
        const auto results = scene.install();
        ASSERT_TRUE(results) << results.error();
        EXPECT_EQ(results->at(0).message, "Tool vantor is updated to 1.4.0.");
      } else {
        const LeftoverClearing clearing(scene.data.path(), testing::standin_programs());
      }
      EXPECT_EQ(tree_of(outside.path()), theirs) << "what the link points to is untouched";
      if (next == Next::install || link.parent_path() != scene.root()) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link itself is gone";
      }
    }
  }
}

TEST(MacInstall, TwoInstallsOfOneBundleFolderTakeTurns) {
  // The second install: of the same tool in another job of this program or in another program, or of
  // a tool that another list (another channel) puts in the same folder, its name in other letter case.
  enum class Second { job_of_this_program, other_program, other_tool_of_the_folder };
  const std::string already =
      to_json({"vantor", true, InstallOutcome::already_installed, "Tool vantor 1.4.0 is already installed."}).dump();
  for (const Second second : {Second::job_of_this_program, Second::other_program, Second::other_tool_of_the_folder}) {
    SCOPED_TRACE(second == Second::job_of_this_program ? "two jobs"
                 : second == Second::other_program     ? "two programs"
                                                       : "two tools of one folder");
    Scene scene;
    // Some two seconds of download, during which the first install holds the folder's lock.
    scene.offer(Image::bundle, Answer::trickles, 200'000);
    auto first = std::async(std::launch::async, [&] { return scene.install(); });
    for (int wait = 0; wait < 500 && scene.recorded.all().empty(); ++wait) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(scene.recorded.all().empty()) << "the first install is downloading";

    std::string second_answer;
    std::string expected_second = already;
    std::vector<std::string> expected_leftovers;
    if (second == Second::job_of_this_program) {
      Recorded recorded;
      Settings settings;
      settings.install_location = InstallLocation::user;
      const auto results = install_tools({"vantor"}, settings, scene.data.path(), testing::mac_context(scene.catalogue),
                                         recorded.sink());
      ASSERT_TRUE(results) << results.error();
      second_answer = to_json(results->at(0)).dump();
      EXPECT_EQ(recorded.all().size(), 1u) << "only the result: the second never downloaded";
    } else if (second == Second::other_program) {
      InstallProcess install(scene);
      const auto answer =
          install->wait_for_line([](const std::string& line) { return line.starts_with("answer "); }, 30s);
      ASSERT_TRUE(answer);
      EXPECT_EQ(install->lines().size(), 2u) << "only the result event and the answer";
      second_answer = OrderedJson::parse(answer->substr(7)).at(0).dump();
    } else {
      CatalogueFixture other;
      other.add_tool("other").entry["bundle_name"] = "TOOL VANTOR.app";
      const TempDir scratch;
      testing::write_bundle(scratch.path(), "TOOL VANTOR.app", "1.4.0");
      const std::string image = testing::pack_image(scratch.path());
      other.server.serve(testing::offer_mac_package(other, "other", image.size(), sha256_hex(image)), image);
      Recorded recorded;
      Settings settings;
      settings.install_location = InstallLocation::user;
      const auto results =
          install_tools({"other"}, settings, scene.data.path(), testing::mac_context(other), recorded.sink());
      ASSERT_TRUE(results) << results.error();
      second_answer = to_json(results->at(0)).dump();
      // This file system tells letter case apart, so here the second is a folder of its own.
      expected_second = to_json({"other", true, InstallOutcome::installed, "Tool other 1.4.0 is installed."}).dump();
      expected_leftovers = {"install folder: TOOL VANTOR.app"};
    }
    const auto finished_second = std::chrono::steady_clock::now();
    const auto first_results = first.get();
    ASSERT_TRUE(first_results) << first_results.error();
    EXPECT_EQ(describe(first_results->at(0)),
              describe({"vantor", true, InstallOutcome::installed, "Tool vantor 1.4.0 is installed."}));
    EXPECT_EQ(second_answer, expected_second);
    EXPECT_GE(finished_second, scene.recorded.all().back().at) << "the second waited for the first to end";
    EXPECT_EQ(scene.package_requests, 1u);
    EXPECT_EQ(scene.version_in_place(), "1.4.0");
    EXPECT_EQ(scene.leftovers(), expected_leftovers);
  }
}

TEST(InstallWork, IsOneLockAndOneFolderPerBundleFolderWhateverTheLetterCase) {
  const fs::path data = "/data";
  const BundleWork work = bundle_work(data, "Tool Vantor.app");
  EXPECT_EQ(work.lock, "/data/installing/tool vantor.app.lock");
  EXPECT_EQ(work.folder, "/data/installing/tool vantor.app.work");
  for (const std::string same : {"tool vantor.app", "TOOL VANTOR.app", "Tool vantor.app"}) {
    EXPECT_EQ(bundle_work(data, same).lock, work.lock) << same;
    EXPECT_EQ(bundle_work(data, same).folder, work.folder) << same;
  }
  EXPECT_NE(bundle_work(data, "Tool Vantor 2.app").lock, work.lock);
}

}  // namespace
}  // namespace quillbeat
