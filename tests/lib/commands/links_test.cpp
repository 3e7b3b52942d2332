#include "lib/commands/links.h"

#include "core/build_config.h"
#include "support/descriptors.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quillbeat {
namespace {

using namespace std::string_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Passed in explicitly, so that the table below does not depend on which sites the build was
// configured with.
constexpr std::array<std::string_view, 4> kTestSites = {"quillbeat.app", "vantor.app", "mellic.app", "torvish.app"};

struct SiteCase {
  std::string address;
  std::optional<std::string_view> message;  // nothing when accepted
};

// Two separate refusals: this one is for an address whose form is wrong, the next for a
// well-formed one whose host is not on the list.
constexpr std::string_view kNotPlain = "That is not a plain https address.";
constexpr std::string_view kNotOurs = "That address is not one of the Quillbeat sites.";

TEST(CheckSiteAddress, AcceptsPlainHttpsOnTheListedSitesOnly) {
  const std::vector<SiteCase> cases = {
      {"https://quillbeat.app", std::nullopt},
      {"https://QUILLBEAT.App/Download/Latest", std::nullopt},
      {"https://support.vantor.app/contact", std::nullopt},
      {"https://eu.docs.Mellic.APP/", std::nullopt},
      {"https://torvish.app/a%20b/%E2%82%AC%", std::nullopt},
      {"https://torvish.app/caf\xC3\xA9/\xE2\x82\xAC", std::nullopt},
      {"https://evilquillbeat.app/", kNotOurs},
      {"https://quillbeat.app:443/", kNotOurs},
      {"https://quillbeat.app.example.com/", kNotOurs},
      {"https://quillbeat.apps/", kNotOurs},
      {"https://quillbeat.app./", kNotOurs},
      {"https://example.com/quillbeat.app", kNotOurs},
      {"https://caf\xC3\xA9.quillbeat.app.evil/", kNotOurs},
      {"http://quillbeat.app/", kNotPlain},
      {"HTTPS://quillbeat.app/", kNotPlain},
      {"https://quillbeat.app/?page=1", kNotPlain},
      {"https://quillbeat.app/#top", kNotPlain},
      {"https://someone@quillbeat.app/", kNotPlain},
      {"https://quillbeat.app/a b", kNotPlain},
      {"https://quillbeat.app\\x", kNotPlain},
      {"https://", kNotPlain},
      {"https:/", kNotPlain},
      {"", kNotPlain},
      {"https://.quillbeat.app/", kNotPlain},
      {"https://:443/", kNotPlain},
      {"https://evil.example\0.quillbeat.app/"s, kNotPlain},
      {"https://quillbeat.app/" + std::string(4096 - 22, 'a'), std::nullopt},
      {"https://quillbeat.app/" + std::string(4097 - 22, 'a'), kNotPlain},
  };
  for (const auto& [address, message] : cases) {
    SCOPED_TRACE(address);
    const auto checked = check_site_address(address, kTestSites);
    if (!message) {
      // The streamed part is evaluated only when the expectation fails, so error() is not called
      // on a result that holds a value.
      EXPECT_TRUE(checked.has_value()) << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), *message);
    }
  }
}

TEST(CheckSiteAddress, UsesTheGivenListAndTheBuildsFourSites) {
  const std::array<std::string_view, 1> other = {"example.org"};
  EXPECT_TRUE(check_site_address("https://www.example.org/", other).has_value());
  EXPECT_EQ(check_site_address("https://quillbeat.app/", other).error(), kNotOurs);

  for (std::string_view site : build::kSites) {
    SCOPED_TRACE(site);
    EXPECT_TRUE(check_site_address("https://" + std::string(site) + "/").has_value());
    EXPECT_TRUE(check_site_address("https://www." + std::string(site) + "/help").has_value());
    // The letter in front has no dot after it, so the host merely ends in the same text as the
    // site and is not a subdomain of it.
    EXPECT_EQ(check_site_address("https://x" + std::string(site) + "/").error(), kNotOurs);
  }
}

// The processes whose parent is this test, with their state letter ('Z' for a zombie).
std::vector<std::pair<pid_t, char>> children() {
  std::vector<std::pair<pid_t, char>> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only the all-digit entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    // The command name stands in parentheses and may itself hold spaces or a closing one, so the
    // fields are counted from the last ')'. In "42 (xdg-open) S 17 ..." the state read is S and
    // the parent 17.
    const auto after_name = stat.rfind(')');
    if (after_name == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    std::istringstream fields(stat.substr(after_name + 1));
    if (fields >> state >> parent && parent == ::getpid()) found.emplace_back(std::stoi(name), state);
  }
  return found;
}

bool wait_until(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The condition is tried before the clock, so one that already holds returns at once.
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Puts only the stand-in opener on PATH (or nothing at all) for one test, and tells it where to report.
class OpenerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    std::filesystem::create_directories(bin_.path());
    ::setenv("QUILLBEAT_OPENER_DIR", reports_.path().c_str(), 1);
  }
  void TearDown() override {
    // Lets go an opener that is still waiting because an assertion ended the test early.
    write_file(reports_.path() / "release", "");
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::unsetenv("QUILLBEAT_OPENER_DIR");
  }
  void install_opener() {
    // With this link as the only entry in the only PATH directory, a search for xdg-open cannot
    // reach a real one on the machine.
    std::filesystem::create_symlink(std::filesystem::path(QUILLBEAT_FIXTURE_BIN) / "xdg-open",
                                    bin_.path() / "xdg-open");
    ::setenv("PATH", bin_.path().c_str(), 1);
  }
  void empty_path() { ::setenv("PATH", bin_.path().c_str(), 1); }

  TempDir bin_;
  TempDir reports_;
  std::string saved_path_;
};

TEST_F(OpenerFixture, HandsTheAddressUnchangedAndReapsTheOpenerWithoutWaiting) {
  install_opener();
  // Built on the build's own sites: capitals in the host, percent signs, non-ASCII and characters a
  // shell would act on (those an address may hold; the others are refused) must all arrive as they are.
  std::string shouting(build::kSites[0]);
  // toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char.
  for (char& c : shouting) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<std::string> addresses = {
      "https://" + shouting + "/Download/Latest",
      "https://support." + std::string(build::kSites[1]) + "/a%20b/%E2%82%AC",
      "https://" + std::string(build::kSites[2]) + "/caf\xC3\xA9/\xE2\x82\xAC/'quoted'",
      "https://docs." + std::string(build::kSites[3]) + "/-flag$(x);'y'&*!",
  };
  for (const auto& address : addresses) {
    SCOPED_TRACE(address);
    // Both files are left from the previous address. An old "release" would let the next opener go
    // before it is inspected, and an old "record" would end the wait below too soon.
    std::filesystem::remove(reports_.path() / "release");
    std::filesystem::remove(reports_.path() / "record");

    const auto opened = open_link(address);
    ASSERT_TRUE(opened.has_value()) << opened.error();

    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(reports_.path() / "record"); }));
    const std::string record = read_file(reports_.path() / "record");
    const auto newline = record.find('\n');
    ASSERT_NE(newline, std::string::npos);
    // The record is the opener's process id, a newline, then its arguments, each closed by a NUL.
    // A second argument would add bytes and break the comparison below.
    const pid_t opener = std::stoi(record.substr(0, newline));
    EXPECT_EQ(record.substr(newline + 1), address + '\0') << "exactly one argument, byte for byte";

    // open_link has answered while the opener is still running: it was not waited for.
    const auto running = children();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].first, opener);
    EXPECT_NE(running[0].second, 'Z');

    write_file(reports_.path() / "release", "");
    // An ended child stays listed under its parent until it is waited for, so an empty list shows
    // that it was reaped and not just that it finished.
    EXPECT_TRUE(wait_until([] { return children().empty(); })) << "the opener was left as a zombie";
  }
}

TEST_F(OpenerFixture, TheOpenerHoldsOnlyTheStandardStreams) {
  install_opener();
  // What a browser started from here would otherwise keep: whatever this process has open at the
  // moment, such as the sockets of a fetch under way on another thread.
  const testing::InheritableDescriptors held;
  // Without descriptors that a child would inherit, the comparison below would pass without
  // proving anything.
  ASSERT_TRUE(held.all_inheritable());

  const auto opened = open_link("https://" + std::string(build::kSites[0]) + "/");
  ASSERT_TRUE(opened.has_value()) << opened.error();
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(reports_.path() / "record"); }));
  // Read only after "record" has appeared, so the opener has to write its descriptor list before
  // that file.
  EXPECT_EQ(read_file(reports_.path() / "descriptors"), testing::own_standard_streams());
  write_file(reports_.path() / "release", "");
  EXPECT_TRUE(wait_until([] { return children().empty(); }));
}

TEST_F(OpenerFixture, RefusedAddressesStartNothing) {
  install_opener();
  // These go through the one-argument open_link and so are judged by the build's own list. The
  // quote, pipe, caret, angle bracket and tab rows are refused for their form although the host is
  // a listed one.
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"http://quillbeat.app/", kNotPlain},
      {"https://quillbeat.app/?q=1", kNotPlain},
      {"https://", kNotPlain},
      {"https://example.com/", kNotOurs},
      {"https://quillbeat.app:8443/", kNotOurs},
      {"https://quillbeat.app/\" --argument", kNotPlain},
      {"https://quillbeat.app/a|b", kNotPlain},
      {"https://quillbeat.app/a^b<c>", kNotPlain},
      {"https://quillbeat.app/a\tb", kNotPlain},
  };
  for (const auto& [address, message] : cases) {
    SCOPED_TRACE(address);
    const auto opened = open_link(address);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), message);
  }
  // A started opener would still be running, waiting for its release.
  EXPECT_TRUE(children().empty());
  EXPECT_FALSE(std::filesystem::exists(reports_.path() / "record"));
}

TEST_F(OpenerFixture, AnOpenerMissingFromPathAnswersTheSystemsText) {
  empty_path();
  const std::string address = "https://" + std::string(build::kSites[0]) + "/";
  const auto opened = open_link(address);
  ASSERT_FALSE(opened.has_value());
  // This is the system's text for ENOENT: a failed start comes back as the error of open_link
  // itself, and the check after it makes sure no child remains from the attempt.
  EXPECT_EQ(opened.error(), "No such file or directory");
  EXPECT_TRUE(children().empty());
}

}  // namespace
}  // namespace quillbeat
