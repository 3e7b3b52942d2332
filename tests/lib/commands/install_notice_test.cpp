// The login run's notice: its title and body from the install results or the waiting updates, and
// nothing at all when there is nothing new.
#include "lib/commands/install_notice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

// The message already names the tool and ends in a full stop, so a body can use it as a whole
// line: updated("Vantor", "3.2.0") gives "Vantor is updated to 3.2.0."
NamedResult updated(const std::string& name, const std::string& version) {
  return {name,
          {.id = name,
           .ok = true,
           .outcome = InstallOutcome::updated,
           .message = name + " is updated to " + version + "."}};
}

// The message is only the reason and does not name the tool. The expected bodies therefore put the
// name in front, as in "Orlend: Not in the signed list."
NamedResult failed(const std::string& name, const std::string& message) {
  return {name, {.id = name, .ok = false, .outcome = InstallOutcome::failed, .message = message}};
}

// Here ok is true just as for a real update, and only the outcome differs. A notice that went by
// ok alone would wrongly announce this tool as updated.
NamedResult already(const std::string& name) {
  return {name,
          {.id = name,
           .ok = true,
           .outcome = InstallOutcome::already_installed,
           .message = name + " 3.2.0 is already installed."}};
}

TEST(UpdatedNotice, TitleCountsWhatHappenedAndTheBodyGivesEachResultItsLine) {
  struct Case {
    const char* what;
    std::vector<NamedResult> results;
    std::optional<Notice> notice;
  };
  const std::string checksum = "The download does not match its signed checksum. Nothing was installed.";
  // In a title a single tool goes by its name and several by their number, with the updated ones
  // ahead of the failed ones. The body keeps the order of the results, so a failure listed first
  // stays first there. Results that were already installed add nothing to either, and alone they
  // give no notice. Markup characters stay raw in the title but are escaped in the body: & becomes
  // &amp;, < becomes &lt; and > becomes &gt;, while double quotes stay as they are.
  const Case cases[] = {
      {"nothing asked", {}, std::nullopt},
      {"one updated", {updated("Vantor", "3.2.0")}, Notice{"Quillbeat updated Vantor", "Vantor is updated to 3.2.0."}},
      {"two updated",
       {updated("Vantor", "3.2.0"), updated("Mellic", "2.5.0")},
       Notice{"Quillbeat updated 2 tools", "Vantor is updated to 3.2.0.\nMellic is updated to 2.5.0."}},
      {"one failed", {failed("Mellic", checksum)}, Notice{"Quillbeat could not update Mellic", "Mellic: " + checksum}},
      {"two failed",
       {failed("Mellic", checksum), failed("Orlend", "Not in the signed list.")},
       Notice{"Quillbeat could not update 2 tools", "Mellic: " + checksum + "\nOrlend: Not in the signed list."}},
      {"one of each, in result order",
       {failed("Mellic", checksum), updated("Vantor", "3.2.0")},
       Notice{"Quillbeat updated Vantor, but could not update Mellic",
              "Mellic: " + checksum + "\nVantor is updated to 3.2.0."}},
      {"three updated, two failed",
       {updated("A", "1.0.0"), updated("B", "1.0.0"), updated("C", "1.0.0"), failed("D", "x."), failed("E", "y.")},
       Notice{"Quillbeat updated 3 tools, but could not update 2 tools",
              "A is updated to 1.0.0.\nB is updated to 1.0.0.\nC is updated to 1.0.0.\nD: x.\nE: y."}},
      {"someone else got there first", {already("Vantor")}, std::nullopt},
      {"names and messages that read as markup",
       {updated("Vantor & <b>Co</b>", "3.2.0"), failed("<a href=\"https://x.test\">Mellic</a>", "A > B & C.")},
       Notice{"Quillbeat updated Vantor & <b>Co</b>, but could not update <a href=\"https://x.test\">Mellic</a>",
              "Vantor &amp; &lt;b&gt;Co&lt;/b&gt; is updated to 3.2.0.\n"
              "&lt;a href=\"https://x.test\"&gt;Mellic&lt;/a&gt;: A &gt; B &amp; C."}},
      {"already there beside an update",
       {already("Vantor"), updated("Mellic", "2.5.0")},
       Notice{"Quillbeat updated Mellic", "Mellic is updated to 2.5.0."}},
  };
  for (const auto& [what, results, notice] : cases) {
    SCOPED_TRACE(what);
    // Comparing optionals covers both sides: a missing notice equals only std::nullopt, and a
    // present one must match in title and body.
    EXPECT_EQ(updated_notice(results), notice);
  }
}

TEST(WaitingNotice, NamesEachToolAndItsNewVersion) {
  struct Case {
    std::vector<WaitingUpdate> updates;
    std::optional<Notice> notice;
  };
  // Each body line is the name, a space and the version, in the order given. The title names a
  // lone tool and counts two, and the body escapes markup here as well.
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"Vantor", "3.2.0"}}, Notice{"An update is available for Vantor", "Vantor 3.2.0"}},
      {{{"Vantor", "3.2.0"}, {"Mellic", "2.5.0"}},
       Notice{"Updates are available for 2 tools", "Vantor 3.2.0\nMellic 2.5.0"}},
      {{{"Vantor & Co", "3.2.0"}, {"<i>Mellic</i>", "2.5.0"}},
       Notice{"Updates are available for 2 tools", "Vantor &amp; Co 3.2.0\n&lt;i&gt;Mellic&lt;/i&gt; 2.5.0"}},
  };
  for (const auto& [updates, notice] : cases) {
    SCOPED_TRACE(updates.size());
    EXPECT_EQ(waiting_notice(updates), notice);
  }
}

}  // namespace
}  // namespace quillbeat
