#include "pelmak/installer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

#include "sys/process.hpp"
#include "sys/text.hpp"

namespace talvo::pelmak {

namespace fs = std::filesystem;
using deskview::json;
using sys::ends_with_nocase;
using sys::lossy_utf8;
using sys::os_error_text;
using sys::valid_utf8;

namespace {

std::unexpected<std::string> os_error(int errnum) { return std::unexpected(os_error_text(errnum)); }

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// $HOME when it is set and is text.
std::optional<std::string> home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !valid_utf8(home)) return std::nullopt;
  return std::string(home);
}

std::expected<void, std::string> copy_contents(int in, int out) {
  bool plain = false;
  std::vector<char> buf;
  for (;;) {
    if (!plain) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) return {};
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
        return os_error(errno);
      }
      plain = true;  // this pair of files cannot use the kernel copy
      buf.resize(1 << 18);
    }
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return os_error(errno);
      }
      done += w;
    }
  }
}

// Copies a regular file's bytes and permission bits, replacing `to`.
std::expected<void, std::string> copy_regular_file(const fs::path& from, const fs::path& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return os_error(errno);
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(std::string("the source path is not a regular file"));
  }
  const mode_t perm = st.st_mode & 07777;
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm));
  if (out.fd < 0) return os_error(errno);
  if (::fchmod(out.fd, perm) != 0) return os_error(errno);
  return copy_contents(in.fd, out.fd);
}

deskview::Result install_debian(const fs::path& file) {
  auto pid = sys::spawn_child("pkexec", {"apt-get", "install", "-y", file.string()}, {.search_path = true});
  if (!pid) return os_error(pid.error());
  auto code = sys::wait_child(*pid);
  std::error_code ignored;
  fs::remove(file, ignored);
  if (!code) return os_error(code.error());
  return json{{"exit", *code}};
}

deskview::Result install_appimage(const fs::path& file) {
  auto home = home_dir();
  if (!home) return std::unexpected(std::string("no home"));
  const fs::path apps = fs::path(*home) / "Applications";
  std::error_code ec;
  fs::create_directories(apps, ec);
  if (ec) return os_error(ec.value());
  const fs::path name = file.filename();
  if (name.empty() || name == "." || name == "..") return std::unexpected(std::string("bad name"));
  const fs::path target = apps / name;
  if (auto copied = copy_regular_file(file, target); !copied) return std::unexpected(copied.error());
  fs::remove(file, ec);
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return os_error(errno);
  if (::chmod(target.c_str(), 0755) != 0) return os_error(errno);
  return json{{"exit", 0}, {"path", lossy_utf8(target.native())}};
}

}  // namespace

deskview::Result package_install_job(const fs::path& file, std::string_view kind) {
  const std::string& path = file.native();
  if (ends_with_nocase(path, ".appimage") || (kind.size() == 8 && ends_with_nocase(kind, "appimage")))
    return install_appimage(file);
  if (ends_with_nocase(path, ".deb")) return install_debian(file);
  return std::unexpected(std::string("unknown package kind"));
}

std::string package_name(std::string_view file_name) {
  std::string_view name = file_name;
  while (name.ends_with(".AppImage")) name.remove_suffix(9);
  return std::string(name);
}

std::string package_version(std::string_view file_name) {
  std::size_t start = 0;
  while (start <= file_name.size()) {
    std::size_t end = start;
    while (end < file_name.size() &&
           ((file_name[end] >= '0' && file_name[end] <= '9') || file_name[end] == '.')) {
      ++end;
    }
    const std::string_view piece = file_name.substr(start, end - start);
    if (!piece.empty() && piece.front() >= '0' && piece.front() <= '9' &&
        piece.find('.') != std::string_view::npos) {
      const auto first = piece.find_first_not_of('.');
      const auto last = piece.find_last_not_of('.');
      return std::string(piece.substr(first, last - first + 1));
    }
    start = end + 1;  // past the separator
  }
  return "";
}

json installed_package(std::string_view file_name, const fs::path& folder) {
  const std::string name = lossy_utf8(file_name);
  return json{{"key", name},
              {"location", lossy_utf8((folder / fs::path(std::string(file_name))).native())},
              {"name", package_name(name)},
              {"version", package_version(name)}};
}

json installed_packages_job() {
  json list = json::array();
  auto home = home_dir();
  if (!home) return list;
  const fs::path apps = fs::path(*home) / "Applications";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(apps.c_str()), ::closedir);
  if (!dir) return list;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;  // the end, or a read error: keep what was found
    const std::string_view raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    if (!ends_with_nocase(raw, ".appimage")) continue;
    list.push_back(installed_package(raw, apps));
  }
  return list;
}

deskview::Result pelmak_launch(std::string_view path) {
  std::string_view p = path;
  while (p.starts_with('"')) p.remove_prefix(1);
  while (p.ends_with('"')) p.remove_suffix(1);
  const std::string program(p);

  std::unique_ptr<char, void (*)(void*)> lower(
      g_utf8_strdown(program.data(), static_cast<gssize>(program.size())), g_free);
  const std::string_view folded = lower ? std::string_view(lower.get()) : std::string_view();
  if (folded.find("talvo") == std::string_view::npos &&
      folded.find("\u062A\u0627\u0644\u0648\u0648") == std::string_view::npos) {
    return std::unexpected(std::string("not a Talvo program"));
  }
  struct stat st {};
  if (program.find('\0') != std::string::npos || ::stat(program.c_str(), &st) != 0) {
    return std::unexpected(std::string("not installed"));
  }
  // The very file that was checked runs: a bare name is not looked up on PATH.
  if (auto started = sys::spawn_detached(program, {}, {}); !started) return os_error(started.error());
  return json(nullptr);
}

}  // namespace talvo::pelmak
