// A stand-in for macOS's disk-image tool, for machines without it (tests and the demo). Here a disk
// image is a tar archive, and attaching it unpacks it into the mount folder.
//   hdiutil attach -nobrowse -readonly -noautoopen -mountpoint M IMAGE
//       exactly these arguments in this order. M must be an existing folder. Runs
//       /bin/tar -xf IMAGE -C M directly (no shell, tar's own output dropped), exit 0.
//       IMAGE not a tar archive (or unreadable): M is emptied again,
//       "hdiutil: attach failed - image not recognized" on standard error, exit 1.
//       M missing or not a folder: "hdiutil: attach failed - No such file or directory", exit 1.
//   hdiutil detach M
//   hdiutil detach M -force
//       empties M as unmounting would (M itself stays), exit 0.
//       M missing or not a folder: "hdiutil: detach failed - No such file or directory", exit 1.
//   Any other arguments: a usage line on standard error, exit 64.
// With QUILLBEAT_HDIUTIL_HANG=attach (or detach) in the environment that step never ends, as a stuck
// hdiutil would.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

extern char** environ;

namespace {

constexpr std::string_view kUsage =
    "usage: hdiutil attach -nobrowse -readonly -noautoopen -mountpoint MOUNT IMAGE\n"
    "       hdiutil detach MOUNT [-force]\n";

bool is_folder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(std::filesystem::symlink_status(path, error));
}

// Removes everything inside `folder`, as the contents of an unmounted volume disappear.
void empty_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::vector<std::filesystem::path> items;
  for (std::filesystem::directory_iterator item(folder, error); !error && item != std::filesystem::directory_iterator();
       item.increment(error)) {
    items.push_back(item->path());
  }
  for (const auto& item : items) std::filesystem::remove_all(item, error);
}

// Runs /bin/tar -xf IMAGE -C MOUNT with no shell and its output dropped; true when it exits 0.
bool untar(const std::string& image, const std::string& mount) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> arguments = {"/bin/tar", "-xf", image, "-C", mount};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, "/bin/tar", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Never returns when QUILLBEAT_HDIUTIL_HANG names `step`.
void hang_if_asked(std::string_view step) {
  const char* hang = std::getenv("QUILLBEAT_HDIUTIL_HANG");
  if (hang == nullptr || step != hang) return;
  while (true) ::pause();
}

int attach(const std::string& mount, const std::string& image) {
  hang_if_asked("attach");
  if (!is_folder(mount)) {
    std::cerr << "hdiutil: attach failed - No such file or directory\n";
    return 1;
  }
  if (!untar(image, mount)) {
    empty_folder(mount);
    std::cerr << "hdiutil: attach failed - image not recognized\n";
    return 1;
  }
  return 0;
}

int detach(const std::string& mount) {
  hang_if_asked("detach");
  if (!is_folder(mount)) {
    std::cerr << "hdiutil: detach failed - No such file or directory\n";
    return 1;
  }
  empty_folder(mount);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 7 && args[0] == "attach" && args[1] == "-nobrowse" && args[2] == "-readonly" &&
      args[3] == "-noautoopen" && args[4] == "-mountpoint") {
    return attach(args[5], args[6]);
  }
  if ((args.size() == 2 || (args.size() == 3 && args[2] == "-force")) && args[0] == "detach") return detach(args[1]);
  std::cerr << kUsage;
  return 64;
}
