// install_package, one tool's install for the macOS rules, for real on this machine as the install job
// runs it: the job refreshes a signed catalogue and downloads the package over HTTPS on loopback, the
// hdiutil stand-in opens the image (a tar archive made here), the ditto stand-in copies the bundle and
// the plutil stand-in reads its version. The stand-ins take the place of macOS's own tools, which cannot run here.
// The steps have tests of their own (download_test, place_bundle_test); here they run together. What a
// killed install leaves is install_leftovers_test's, a window closed during an install placing_gate_test's.
#include "core/install/install_package.h"

#include "core/install/install.h"

#include "core/trust/sha256.h"
#include "support/bundle_tree.h"
#include "support/catalogue_fixture.h"
#include "support/mac_install_scene.h"
#include "support/package_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillbeat {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::CatalogueFixture;
using testing::describe;
using testing::event_lines;
using testing::Image;
using testing::InstallProcess;
using testing::Recorded;
using testing::Scene;
using testing::TempDir;
using testing::tree_of;
using testing::what_stands;
namespace fs = std::filesystem;

// Namespace scope lets the captureless lambdas in the case table name the bundle without capturing
// it.
const std::string& kBundle = testing::kSceneBundle;

// Each row gets a fresh Scene, is prepared, snapshotted, installed once and then checked from
// several sides: the answer, the bundle's files, the package requests, the leftovers and the
// recorded events. A refusal must leave the bundle's place exactly as the snapshot has it, while
// an install or update must replace the bundle as a whole.
TEST(MacInstall, InstallsUpdatesOrRefusesAndNeverHarmsTheBundleInPlace) {
  // Rows fill these members by position, so a new member belongs at the end with a default;
  // otherwise the existing rows shift or stop compiling.
  struct Case {
    std::string name;
    std::optional<std::string> before;  // the version in place before, if any
    Image image;
    Answer answer;
    // False where the answer is settled before any download, as for a version already there or a
    // plain file in the way. Another maker's bundle is refused too, yet its row expects a request:
    // that refusal comes later.
    bool fetches;                      // the package is requested
    InstallOutcome outcome;            // ok is true unless failed
    std::string message;               // "{root}" stands for the install folder
    // Read at the bundle's place whoever put it there, so a refused row can still expect a
    // version: 1.0.0 for the other maker's bundle, 1.3.0 through the link.
    std::optional<std::string> after;  // the version in place afterwards
    // A file where the install folder must be: writing there is refused even to root, who runs CI.
    bool file_in_place_of_install_folder = false;
    // Anything else the case needs before the install: what stands at the bundle's place, the
    // environment.
    std::function<void(Scene&)> prepare = {};
  };
  using enum InstallOutcome;
  // The leading space joins it to the sentence before; each row that expects failed ends its
  // message with it.
  const std::string nothing = " Nothing was installed.";
  // The signed version is 1.4.0. With 1.3.0 in place the tool is updated; with 1.4.0 or 1.5.0 it
  // counts as already installed, so a newer version is not taken back to the signed one.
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
         // This row has no version in place before, so the install folder may not exist yet, and
         // making the link needs its parent.
         fs::create_directories(scene.root());
         fs::create_directory_symlink(scene.home.path() / "elsewhere" / kBundle, scene.bundle());
       }},
      {"another maker's bundle in place of the bundle",
       {},
       Image::bundle,
       Answer::whole,
       true,
       failed,
       "Tool vantor could not be installed: {bundle} is the bundle of another app (com.othermaker.other)." + nothing,
       "1.0.0",
       false,
       [](Scene& scene) {
         // Version 1.0.0 is older than the offered 1.4.0, so version alone would call for an
         // update; the differing identifier is what must stop it. The extra file shows up in the
         // tree comparison if anything in the bundle is touched.
         testing::write_bundle(scene.root(), kBundle, "1.0.0", {{"Contents/mine.txt", "the person's"}},
                               "com.othermaker.other");
       }},
      {"a plain folder of the person's in place of the bundle",
       {},
       Image::bundle,
       Answer::whole,
       false,
       failed,
       "Tool vantor could not be installed: {bundle} is not an application bundle." + nothing,
       {},
       false,
       [](Scene& scene) { testing::write_file(scene.bundle() / "notes.txt", "the person's"); }},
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
         // Nothing expands "~" here, so it is a relative path. An install that used it would make
         // a folder of that name in the working folder, which the emptiness check below would
         // catch.
         scene.start_in_working_folder();
         scene.set_env("HOME", "~");
       }},
      // The data directory is "." where the system names none: the working folder is the person's.
      {"no absolute data folder", "1.3.0", Image::bundle, Answer::whole, false, failed,
       "Tool vantor could not be installed: this account has no home folder to install into." + nothing, "1.3.0", false,
       [](Scene& scene) {
         // With "." as the data folder, the install's lock and work folder would land in the
         // working folder. The version in place, 1.3.0, must survive the refusal.
         scene.start_in_working_folder();
         scene.data_directory = ".";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    if (c.before) scene.install_before(*c.before);
    // The file takes the very path of the install folder, so a row that sets this must leave
    // `before` empty: a bundle cannot be put below a plain file.
    if (c.file_in_place_of_install_folder) testing::write_file(scene.root(), "not a folder");
    const std::string image = scene.offer(c.image, c.answer);
    // Runs after the usual setup and before the snapshots, so that what it puts in place counts as
    // the state to be preserved.
    if (c.prepare) c.prepare(scene);
    const auto before = tree_of(scene.bundle());
    const std::string standing_before = what_stands(scene.bundle());

    const auto started = std::chrono::steady_clock::now();
    const auto results = scene.install();
    // Looked at once the install has returned, so it catches a slow install but does not cut off
    // one that hangs. The steady clock keeps changes of the system time out of the measurement.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    ASSERT_TRUE(results) << results.error();
    ASSERT_EQ(results->size(), 1u);
    std::string message = c.message;
    // The paths differ with each Scene, so the table can only hold placeholders. One occurrence of
    // each is replaced, and a message without any stays as it is.
    for (const auto& [placeholder, value] : {std::pair<std::string, std::string>{"{root}", scene.root().string()},
                                             {"{bundle}", scene.bundle().string()}}) {
      if (const auto at = message.find(placeholder); at != std::string::npos)
        message.replace(at, placeholder.size(), value);
    }
    // The ok flag is derived from the outcome: already_installed counts as success, only failed
    // does not.
    EXPECT_EQ(describe(results->front()), describe({"vantor", c.outcome != failed, c.outcome, message}));

    // An empty optional on both sides means that no version is found there, as after a refused
    // fresh install.
    EXPECT_EQ(scene.version_in_place(), c.after);
    // Guards against a relative path being used somewhere: whatever the install made from one
    // would appear here.
    EXPECT_TRUE(fs::is_empty(scene.working.path())) << "nothing is made where the program started";
    // Two snapshots are compared because a link or a plain file at the bundle's place is not fully
    // told by the tree below it.
    if (c.outcome == failed || c.outcome == already_installed) {
      EXPECT_EQ(tree_of(scene.bundle()), before) << "the bundle in place is exactly as it was";
      EXPECT_EQ(what_stands(scene.bundle()), standing_before) << "what stands at its place is untouched";
    } else {
      const auto after = tree_of(scene.bundle());
      // These entries belong to the earlier bundle. Were the new one copied over it instead of
      // taking its place, they would still be there.
      EXPECT_FALSE(after.contains("Contents/old-only.txt")) << "the old version's files are gone";
      EXPECT_FALSE(after.contains("Contents/old-link"));
      EXPECT_TRUE(after.at("Contents/new-only.txt").ends_with(" new"));
      // A tree entry reads as kind, mode and content: "f 755" is a regular file with mode 0755,
      // followed by its text. A link is "l" and its target.
      EXPECT_EQ(after.at("Contents/MacOS/vantor"), "f 755 #!/bin/sh\n") << "modes are kept";
      EXPECT_EQ(after.at("Contents/new-link"), "l MacOS/vantor") << "links stay links";
    }
    EXPECT_EQ(scene.package_requests > 0, c.fetches);
    // Holds for refusals as well: a failed checksum or a wrong version must also clear away its
    // download, mount and copy.
    EXPECT_EQ(scene.leftovers(), std::vector<std::string>{});

    const auto events = scene.recorded.all();
    ASSERT_FALSE(events.empty());
    // The result event closes the job and carries the same JSON as the returned answer. What comes
    // before it may only be phases; where the result is the sole event, the loop below does not
    // run.
    EXPECT_EQ(events.back().name, "install-result");
    EXPECT_EQ(events.back().payload, to_json(results->front()));
    for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].name, "install-phase");
  }
}

// Sorts the recorded events into download counts with their times and everything else in order of
// arrival, then checks each list. The trickling answer makes the download last long enough for
// several counts.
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
  // Filled in step with `times`, so the same index in both belongs to one report.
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
      // `later` stays empty until the first event that is not a download count, so a count
      // arriving after "verifying" fails here.
      ASSERT_TRUE(later.empty()) << "every download count comes before the other phases";
      // The prefix "downloading " is 12 characters long. From "downloading 4096 160000" the stream
      // reads 4096 into `done` and "160000" into `of`, which must be the image's size.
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
  // Being an exact match, this also rules out a "waiting" phase: no other install holds the
  // folder.
  EXPECT_EQ(later, (std::vector<std::string>{"verifying", "installing", "install-result"}));
  // About 1.6 seconds at ten reports a second could give some 16, so five leaves room for a slow
  // machine.
  ASSERT_GE(counts.size(), 5u) << "counts arrive while the download runs";
  EXPECT_EQ(counts.front(), 0u);
  EXPECT_EQ(counts.back(), image.size());
  EXPECT_EQ(std::ranges::count(counts, image.size()), 1) << "the whole count is told once";
  EXPECT_TRUE(std::ranges::is_sorted(counts)) << "counts never go back";
  // Between any two reports but the last (which comes as soon as the download ends) lie 100 ms.
  for (std::size_t i = 1; i + 1 < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 100ms) << "report " << i;
  // With n reports, the n - 2 gaps before the last one take at least 0.1 s each, so n is at most
  // span * 10 + 2. A span of 1.6 s allows 18.
  const auto span = std::chrono::duration<double>(times.back() - times.front()).count();
  EXPECT_LE(static_cast<double>(counts.size()), span * 10 + 2);
}

TEST(MacInstall, AnswersIdsOneAfterAnotherInRequestOrder) {
  Scene scene;
  scene.offer(Image::bundle, Answer::whole);
  // The unknown id in the middle must fail alone without ending the job, and the repeated id must
  // find what the first one has just installed.
  const auto results = scene.install({"vantor", "nope", "vantor"});
  ASSERT_TRUE(results) << results.error();
  ASSERT_EQ(results->size(), 3u);
  EXPECT_EQ(describe(results->at(0)),
            describe({"vantor", true, InstallOutcome::installed, "Tool vantor 1.4.0 is installed."}));
  EXPECT_EQ(describe(results->at(1)), describe({"nope", false, InstallOutcome::failed, "Not in the signed list."}));
  EXPECT_EQ(describe(results->at(2)),
            describe({"vantor", true, InstallOutcome::already_installed, "Tool vantor 1.4.0 is already installed."}));
  // The second "vantor" is answered from the bundle in place, so the package is not fetched again.
  EXPECT_EQ(scene.package_requests, 1u);

  std::vector<std::string> seen;
  for (const auto& event : scene.recorded.all()) {
    const std::string what = event.name == "install-result" ? "result " + event.payload["id"].get<std::string>()
                                                            : event.payload["phase"].get<std::string>();
    // Download counts are left out because their number depends on timing. The other phases are
    // fixed, which allows an exact comparison.
    if (!what.starts_with("downloading")) seen.push_back(what);
  }
  // Neither the unknown id nor the repeated one reports a phase of its own; they go straight to
  // their results.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"verifying", "installing", "result vantor", "result nope", "result vantor"}));
}

// Starts a slow install on another thread, runs a second one against the same data folder
// meanwhile, and checks that the second reports waiting and ends after the first. The shared data
// folder matters, since the lock file lies in it.
TEST(MacInstall, TwoInstallsOfOneBundleFolderTakeTurns) {
  // The second install: of the same tool in another job of this program or in another program, or of
  // a tool that another list (another channel) puts in the same folder, its name in other letter case.
  enum class Second { job_of_this_program, other_program, other_tool_of_the_folder };
  // Kept as JSON text so that the answer printed by another program can be compared in the same
  // way as one returned here.
  const std::string already =
      to_json({"vantor", true, InstallOutcome::already_installed, "Tool vantor 1.4.0 is already installed."}).dump();
  const std::string waiting = R"(install-phase {"id":"vantor","phase":"waiting"})";
  for (const Second second : {Second::job_of_this_program, Second::other_program, Second::other_tool_of_the_folder}) {
    SCOPED_TRACE(second == Second::job_of_this_program ? "two jobs"
                 : second == Second::other_program     ? "two programs"
                                                       : "two tools of one folder");
    Scene scene;
    // Some two seconds of download, during which the first install holds the folder's lock.
    scene.offer(Image::bundle, Answer::trickles, 200'000);
    // The async policy matters: a deferred call would not start before get(), and the poll below
    // would see no event. Being declared after the Scene, the future is destroyed first and waits
    // for the install, so a failed assertion does not pull the Scene from under it.
    auto first = std::async(std::launch::async, [&] { return scene.install(); });
    // Polls for up to 500 times 10 ms, or 5 seconds, for the first event. Starting the second
    // install earlier could let it take the lock first.
    for (int wait = 0; wait < 500 && scene.recorded.all().empty(); ++wait) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(scene.recorded.all().empty()) << "the first install is downloading";

    std::string second_answer;
    std::string expected_second = already;
    std::vector<std::string> expected_leftovers;
    if (second == Second::job_of_this_program) {
      Recorded recorded;
      // Recorder and settings are its own; the data folder and the catalogue are the first
      // install's, as for a second job in the same program.
      Settings settings;
      settings.install_location = InstallLocation::user;
      const auto results = install_tools({"vantor"}, settings, scene.data.path(), testing::mac_context(scene.catalogue),
                                         recorded.sink());
      ASSERT_TRUE(results) << results.error();
      second_answer = to_json(results->at(0)).dump();
      EXPECT_EQ(event_lines(recorded), (std::vector<std::string>{waiting, "install-result " + second_answer}))
          << "told it waits, then only the result: the second never downloaded";
    } else if (second == Second::other_program) {
      InstallProcess install(scene);
      const auto answer =
          install->wait_for_line([](const std::string& line) { return line.starts_with("answer "); }, 30s);
      ASSERT_TRUE(answer);
      // An exact count, so a download count or any further phase from the child would fail here.
      ASSERT_EQ(install->lines().size(), 3u) << "the waiting phase, the result event and the answer";
      EXPECT_EQ(install->lines().front(), waiting);
      // Drops the 7 characters of "answer " and takes the first result from the JSON array that
      // follows. The keys must keep their order when dumped again, because the comparison is of
      // text.
      second_answer = OrderedJson::parse(answer->substr(7)).at(0).dump();
    } else {
      // A separate catalogue and server, so this tool's download does not add to the scene's
      // package requests. What the two installs share is the data folder and a bundle name that
      // differs in letter case alone.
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
      ASSERT_FALSE(recorded.all().empty());
      // The lock's name is the bundle name in lower case, so "TOOL VANTOR.app" has to wait for the
      // same lock although its folder is a different one here.
      EXPECT_EQ(event_lines(recorded).front(), R"(install-phase {"id":"other","phase":"waiting"})");
      // This file system tells letter case apart, so here the second is a folder of its own.
      expected_second = to_json({"other", true, InstallOutcome::installed, "Tool other 1.4.0 is installed."}).dump();
      // The scene lists what stands in the install folder beside its own bundle, so this rightly
      // installed second bundle appears among the leftovers.
      expected_leftovers = {"install folder: TOOL VANTOR.app"};
    }
    // Taken before get(), which blocks until the first install is done; a time taken after it
    // would pass even if the second had not waited.
    const auto finished_second = std::chrono::steady_clock::now();
    const auto first_results = first.get();
    ASSERT_TRUE(first_results) << first_results.error();
    EXPECT_EQ(describe(first_results->at(0)),
              describe({"vantor", true, InstallOutcome::installed, "Tool vantor 1.4.0 is installed."}));
    EXPECT_EQ(second_answer, expected_second);
    // The first install's last event is its result. A second install that ran alongside would have
    // finished before that event was recorded.
    EXPECT_GE(finished_second, scene.recorded.all().back().at) << "the second waited for the first to end";
    EXPECT_EQ(scene.package_requests, 1u);
    EXPECT_EQ(scene.version_in_place(), "1.4.0");
    EXPECT_EQ(scene.leftovers(), expected_leftovers);
  }
}

}  // namespace
}  // namespace quillbeat
