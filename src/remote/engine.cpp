#include "remote/engine.hpp"

#include "deskview/app.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

extern char** environ;

namespace talvo::remote {
namespace fs = std::filesystem;
namespace {

std::string os_error(int err) { return std::system_category().message(err); }

bool is_white_space(gunichar c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// text with every invalid UTF-8 byte replaced by U+FFFD.
std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      out += *p++;
      continue;
    }
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out += "\xEF\xBF\xBD";
      ++p;
      continue;
    }
    const char* next = g_utf8_next_char(p);
    out.append(p, next);
    p = next;
  }
  return out;
}

std::string_view trim_start(std::string_view text) {
  while (!text.empty()) {
    gunichar c = g_utf8_get_char_validated(text.data(), static_cast<gssize>(text.size()));
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !is_white_space(c)) break;
    text.remove_prefix(static_cast<std::size_t>(g_utf8_next_char(text.data()) - text.data()));
  }
  return text;
}

// Valid UTF-8 only.
std::string_view trim(std::string_view text) {
  text = trim_start(text);
  while (!text.empty()) {
    const char* last = g_utf8_find_prev_char(text.data(), text.data() + text.size());
    if (!is_white_space(g_utf8_get_char(last))) break;
    text = text.substr(0, static_cast<std::size_t>(last - text.data()));
  }
  return text;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Our environment for the engine: the AppImage variables of the shell's own bundle would make
// the engine take the shell's bundle for its own.
std::vector<std::string> engine_environment(const fs::path& engine) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("APPIMAGE=") || entry.starts_with("APPDIR=")) continue;
    env.emplace_back(entry);
  }
  env.push_back("APPDIR=" + engine.parent_path().string());
  return env;
}

std::expected<int, std::string> wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(os_error(errno));
  }
  return status;
}

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

std::optional<fs::path> executable_dir() {
  auto exe = deskview::executable_path();
  if (!exe || !fs::path(*exe).has_parent_path()) return std::nullopt;
  return fs::path(*exe).parent_path();
}

std::optional<fs::path> find_engine(const std::optional<fs::path>& exe_dir) {
  std::vector<fs::path> candidates;
  if (exe_dir) candidates.push_back(*exe_dir / "engine" / "talvoremotedesktop");
  candidates.emplace_back("/opt/talvo-remote-desktop/talvoremotedesktop");
  candidates.emplace_back("/usr/bin/talvoremotedesktop");
  for (auto& candidate : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}


std::expected<std::string, std::string> run_engine(const fs::path& engine, std::string_view argument) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
  const int read_fd = pipe_fds[0], write_fd = pipe_fds[1];

  FileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), write_fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

  std::vector<std::string> args{engine.string(), std::string(argument)};
  auto env = engine_environment(engine);
  auto argv = pointers(args);
  auto envp = pointers(env);
  pid_t pid = 0;
  int err = posix_spawn(&pid, args[0].c_str(), actions.get(), nullptr, argv.data(), envp.data());
  close(write_fd);
  if (err != 0) {
    close(read_fd);
    return std::unexpected(os_error(err));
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
  auto waited = wait_for(pid);
  if (read_error != 0) return std::unexpected(os_error(read_error));
  if (!waited) return std::unexpected(waited.error());
  return std::string(trim(lossy_utf8(output)));
}

std::expected<int, std::string> run_and_wait(const std::vector<std::string>& argv) {
  std::vector<std::string> args = argv;
  auto arg_ptrs = pointers(args);
  FileActions actions;  // the child gets none of the shell's descriptors beyond the standard three
  posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  pid_t pid = 0;
  int err = posix_spawnp(&pid, args.at(0).c_str(), actions.get(), nullptr, arg_ptrs.data(), environ);
  if (err != 0) return std::unexpected(os_error(err));
  return wait_for(pid);
}

bool is_acceptable_password(std::string_view password) {
  std::size_t scalars = 0;
  for (char c : password)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++scalars;
  return scalars >= 8 && password.size() <= 128 && password.find_first_of("\"'") == std::string_view::npos;
}

deskview::json engine_info_from_output(std::string_view output) {
  std::string_view chosen = "{}";
  std::string_view rest = output;
  while (!rest.empty()) {
    auto newline = rest.find('\n');
    auto line = rest.substr(0, newline);
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (trim_start(line).starts_with('{')) {
      chosen = line;
      break;
    }
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }

  auto info = deskview::json::parse(chosen, nullptr, false);
  if (info.is_discarded() || !info.is_object()) info = deskview::json::object();
  info["installed"] = true;
  auto service = info.find("service");
  if (service == info.end() || *service != deskview::json(true)) info["id"] = nullptr;
  return info;
}

}  // namespace talvo::remote
