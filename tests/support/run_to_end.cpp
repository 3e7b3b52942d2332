/*
 * Starts a program with its three standard streams tied to files, waits for it, and reads the
 * files back once it has ended. The input file is written before the start, because the child
 * opens it read-only and does not create it.
 */
#include "support/run_to_end.h"

#include "support/temp_dir.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace quillbeat::testing {

Finished run_to_end(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    const std::string& input, const std::optional<std::filesystem::path>& output) {
  const TempDir dir;
  const std::filesystem::path in = dir.path() / "stdin";
  const std::filesystem::path out = output.value_or(dir.path() / "stdout");
  const std::filesystem::path err = dir.path() / "stderr";
  write_file(in, input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of words, so words must not change from here until the
  // program is started.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  Finished finished;
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    // A program ended by a signal fails WIFEXITED, which leaves the status at -1.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) finished.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  // If the start failed and no file was made, read_file gives empty text.
  if (!output) finished.out = read_file(out);
  finished.err = read_file(err);
  return finished;
}

}  // namespace quillbeat::testing
