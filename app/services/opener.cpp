#include "app/services/opener.h"

#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace gavel {

namespace {

#if defined(__APPLE__)
constexpr const char* kOpener = "open";
#else
constexpr const char* kOpener = "xdg-open";
#endif

#if !defined(_WIN32)
// Starts `program argument` without a shell; returns its pid, or -1. The
// child's output goes nowhere so it cannot mix with the request log.
pid_t spawn_opener(const std::string& argument) {
  // GAVEL_OPENER replaces the desktop opener (tests use it to see what was
  // opened without starting a viewer).
  const char* override_program = std::getenv("GAVEL_OPENER");
  std::string program = override_program != nullptr && *override_program ? override_program : kOpener;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv = {program.data(), const_cast<char*>(argument.c_str()), nullptr};
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}
#endif

}  // namespace

void open_browser(const std::string& url) {
#if defined(_WIN32)
  ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
#else
  pid_t pid = spawn_opener(url);
  if (pid > 0) {
    // Reap the opener in the background so it does not linger as a zombie.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  }
#endif
}

void open_with_default_app(const std::string& path) {
#if defined(_WIN32)
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteA(nullptr, "open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) throw std::runtime_error("The shell could not open the file (code " + std::to_string(result) + ")");
#else
  pid_t pid = spawn_opener(path);
  if (pid > 0) waitpid(pid, nullptr, 0);
#endif
}

}  // namespace gavel
