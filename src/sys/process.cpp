#include "sys/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "sys/text.hpp"

extern char** environ;

namespace talvo::sys {

std::string os_error_description(int errnum) {
  char buf[256];
  // GNU strerror_r: answers a pointer that may or may not be buf
  return strerror_r(errnum, buf, sizeof buf);
}

std::string os_error_text(int errnum) {
  return os_error_description(errnum) + " (os error " + std::to_string(errnum) + ")";
}

namespace {

std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

// A posix_spawn object that lives as long as its scope.
template <class T, int (*Init)(T*), int (*Destroy)(T*)>
class Scoped {
 public:
  Scoped() { Init(&value_); }
  ~Scoped() { Destroy(&value_); }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;
  T* get() { return &value_; }

 private:
  T value_;
};
using FileActions = Scoped<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using Attributes = Scoped<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// stdout_fd: the descriptor that becomes the child's standard output (its standard input is
// then /dev/null), or -1 to leave both to `options`.
std::expected<pid_t, int> start(const std::string& program, const std::vector<std::string>& args,
                                const ChildOptions& options, int stdout_fd) {
  std::vector<std::string> argv_texts;
  argv_texts.reserve(args.size() + 1);
  argv_texts.push_back(program);
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  auto argv = pointers(argv_texts);
  auto envp = options.environment ? pointers(*options.environment) : std::vector<char*>();

  FileActions actions;
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), stdout_fd, STDOUT_FILENO);
    if (options.quiet) posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  } else if (options.quiet) {
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
  }
  // Installers and launched programs outlive the shell: they get none of its descriptors.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  Attributes attr;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(attr.get(), &none);
  posix_spawnattr_setsigdefault(attr.get(), &defaults);
  posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  char** env = options.environment ? envp.data() : environ;
  const int rc = options.search_path
                     ? posix_spawnp(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), env)
                     : posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), env);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

}  // namespace

std::expected<pid_t, int> spawn_child(const std::string& program, const std::vector<std::string>& args,
                                      const ChildOptions& options) {
  return start(program, args, options, -1);
}

std::expected<int, int> wait_child(pid_t pid) {
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, 0) == pid) break;
    if (errno != EINTR) return std::unexpected(errno);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

std::expected<void, int> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                        const ChildOptions& options) {
  auto pid = spawn_child(program, args, options);
  if (!pid) return std::unexpected(pid.error());
  try {
    std::thread([pid = *pid] { (void)wait_child(pid); }).detach();
  } catch (const std::system_error&) {
    // no thread: the finished child stays a zombie until the shell ends
  }
  return {};
}

std::expected<int, int> run_child(const std::string& program, const std::vector<std::string>& args,
                                  const ChildOptions& options) {
  auto pid = spawn_child(program, args, options);
  return pid ? wait_child(*pid) : std::unexpected(pid.error());
}

std::expected<std::string, int> capture_output(const std::string& program, const std::vector<std::string>& args,
                                               const ChildOptions& options) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  const int read_fd = pipe_fds[0], write_fd = pipe_fds[1];
  auto pid = start(program, args, options, write_fd);
  close(write_fd);
  if (!pid) {
    close(read_fd);
    return std::unexpected(pid.error());
  }

  std::string output;
  char buf[4096];
  int read_error = 0;
  while (true) {
    ssize_t n = read(read_fd, buf, sizeof buf);
    if (n > 0) {
      output.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      read_error = errno;
      break;
    }
  }
  close(read_fd);
  auto waited = wait_child(*pid);
  if (read_error != 0) return std::unexpected(read_error);
  if (!waited) return std::unexpected(waited.error());
  return lossy_utf8(output);
}

}  // namespace talvo::sys
