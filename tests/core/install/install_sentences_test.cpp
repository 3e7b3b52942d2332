// The install's sentences where the person can act on them: a folder that cannot be written names the
// folder and the reason, and for the computer's own Applications folder also the setting that mends it.
#include "core/install/install_sentences.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quillbeat {
namespace {

TEST(InstallSentences, AnUnwritableFolderNamesTheSettingOnlyWhereItMendsIt) {
  const struct {
    std::filesystem::path folder;
    std::string sentence;
  } cases[] = {
      {"/Applications",
       "Vantor could not be installed: the folder /Applications cannot be written (Permission denied). To install "
       "without admin rights, choose \"Applications folder in my home folder\" in Settings. Nothing was installed."},
      // The home folder's own Applications folder, the work folders and a look-alike get no such advice.
      {"/home/ada/Applications",
       "Vantor could not be installed: the folder /home/ada/Applications cannot be written (Permission denied). "
       "Nothing was installed."},
      {"/Applications/.quillbeat-work",
       "Vantor could not be installed: the folder /Applications/.quillbeat-work cannot be written (Permission "
       "denied). Nothing was installed."},
      {"/applications",
       "Vantor could not be installed: the folder /applications cannot be written (Permission denied). Nothing was "
       "installed."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(install_sentences::cannot_write("Vantor", c.folder, "Permission denied"), c.sentence) << c.folder;
  }
}

}  // namespace
}  // namespace quillbeat
