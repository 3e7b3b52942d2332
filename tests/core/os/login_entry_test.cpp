// The start-at-login entry's texts for every platform, made by shared code: the desktop entry's Exec
// value with arguments, the launch agent read back by a real property-list reader (libplist's
// plistutil), the Run value's command line, and the sentences of failure.
#include "core/os/login_entry.h"

#include "core/build_config.h"
#include "support/run_to_end.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillbeat {
namespace {

using testing::TempDir;

TEST(LoginEntry, TheSentencesOfFailure) {
  EXPECT_EQ(os::entry_write_failure("Permission denied"),
            "The start-at-login entry could not be written (Permission denied).");
  EXPECT_EQ(os::entry_remove_failure("Is a directory"),
            "The start-at-login entry could not be removed (Is a directory).");
}

// The Exec line of the desktop entry for `program` and `arguments`, or the message.
std::string exec_line(const std::string& program, const std::vector<std::string>& arguments) {
  const auto text = os::desktop_entry_text(program, arguments);
  if (!text) return "message: " + text.error();
  const std::size_t start = text->find("\nExec=");
  return text->substr(start + 1, text->find('\n', start + 1) - start - 1);
}

TEST(LoginEntry, TheDesktopEntryStartsTheProgramWithItsArguments) {
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    std::string exec;
  };
  const std::string refused = "message: the program's path cannot be written in a desktop entry";
  const Case cases[] = {
      {"/usr/bin/quillbeat", {}, "Exec=/usr/bin/quillbeat"},
      {"/usr/bin/quillbeat", {"--at-login"}, "Exec=/usr/bin/quillbeat --at-login"},
      {"/opt/Quill beat/quillbeat", {"--at-login"}, "Exec=\"/opt/Quill beat/quillbeat\" --at-login"},
      {"/usr/bin/quillbeat", {"two words", "100%", ""}, "Exec=/usr/bin/quillbeat \"two words\" 100%% \"\""},
      {"/usr/bin/quillbeat", {"a\\b"}, "Exec=/usr/bin/quillbeat \"a\\\\\\\\b\""},
      {"/opt/100%/quillbeat", {"--at-login"}, refused},
      {"/opt/50% (new)/quillbeat", {}, refused},
      {"/usr/bin/quillbeat", {"line\nbreak"}, refused},
      {"/usr/bin/quillbeat", {"\xFF"}, refused},
  };
  for (const auto& [program, arguments, exec] : cases) EXPECT_EQ(exec_line(program, arguments), exec) << program;
}

// A property list as plistutil reads it: converted to the binary form and back to XML, which fails
// (an empty answer) for anything that is not a well-formed property list.
std::string read_back(const std::string& text) {
  const TempDir temp;
  testing::write_file(temp.path() / "agent.plist", text);
  const auto binary = testing::run_to_end("/usr/bin/plistutil", {"-i", (temp.path() / "agent.plist").string(), "-f",
                                                                 "bin", "-o", (temp.path() / "b").string()});
  const auto xml = testing::run_to_end("/usr/bin/plistutil", {"-i", (temp.path() / "b").string(), "-f", "xml"});
  return binary.err + xml.err + xml.out;
}

// The property list libplist writes for a launch agent of these words.
std::string agent_as_read(const std::vector<std::string>& escaped_words) {
  std::string array;
  for (const std::string& word : escaped_words) array += "\t\t<string>" + word + "</string>\n";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n\t<key>Label</key>\n\t<string>" +
         std::string(build::kProgramIdentifier) + "</string>\n\t<key>ProgramArguments</key>\n\t<array>\n" + array +
         "\t</array>\n\t<key>RunAtLoad</key>\n\t<true/>\n</dict>\n</plist>\n";
}

TEST(LoginEntry, TheLaunchAgentIsAPropertyListAReaderTakes) {
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    std::vector<std::string> as_read;  // the words as libplist writes them back
  };
  const Case cases[] = {
      {"/Applications/Quillbeat.app/Contents/MacOS/quillbeat",
       {},
       {"/Applications/Quillbeat.app/Contents/MacOS/quillbeat"}},
      {"/Applications/Quillbeat.app/Contents/MacOS/quillbeat",
       {"--at-login"},
       {"/Applications/Quillbeat.app/Contents/MacOS/quillbeat", "--at-login"}},
      {"/Users/\xC5\x81ukasz/A & B <x> \"q\" 'y'/quillbeat",
       {"]]> &amp;"},
       {"/Users/\xC5\x81ukasz/A &amp; B &lt;x&gt; \"q\" 'y'/quillbeat", "]]&gt; &amp;amp;"}},
  };
  for (const auto& [program, arguments, as_read] : cases) {
    SCOPED_TRACE(program);
    const auto text = os::launch_agent_text(program, arguments);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(read_back(*text), agent_as_read(as_read));
  }
  for (const std::string& word : std::vector<std::string>{"tab\there", "\xC3", std::string("nul\0x", 5)}) {
    const auto text = os::launch_agent_text("/Applications/quillbeat", {word});
    EXPECT_EQ(text ? "accepted" : text.error(), "the program's path cannot be written in a launch agent");
  }
}

TEST(LoginEntry, TheRunValueIsTheProgramsCommandLine) {
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    std::string value;  // or the message
  };
  const std::string refused = "the program's path cannot be written in a command line";
  const Case cases[] = {
      {"C:\\Program Files\\Quillbeat\\quillbeat.exe", {}, "\"C:\\Program Files\\Quillbeat\\quillbeat.exe\""},
      {"C:\\Users\\\xC5\x81ukasz\\quillbeat.exe",
       {"--at-login"},
       "\"C:\\Users\\\xC5\x81ukasz\\quillbeat.exe\" \"--at-login\""},
      {"C:\\a\"b\\quillbeat.exe", {}, refused},
      {std::string("C:\\a\0b.exe", 10), {}, refused},
      {"C:\\quillbeat.exe", {"\xFF"}, refused},
  };
  for (const auto& [program, arguments, value] : cases) {
    const auto text = os::run_value_text(program, arguments);
    EXPECT_EQ(text ? *text : text.error(), value) << program;
  }
}

}  // namespace
}  // namespace quillbeat
