#include "downloads/downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "sys/process.hpp"
#include "sys/text.hpp"

namespace talvo {

namespace fs = std::filesystem;
using deskview::json;
using deskview::Result;
using sys::lossy_utf8;
using sys::os_error_text;

namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }
std::unexpected<std::string> os_error(int errnum) { return std::unexpected(os_error_text(errnum)); }

// ---- names -------------------------------------------------------------------------------

constexpr std::size_t kMaxNameBytes = 128;
constexpr std::array<std::string_view, 4> kInstallerEndings = {".exe", ".msi", ".appimage", ".deb"};

bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// ---- base64 ------------------------------------------------------------------------------

constexpr std::int8_t kSkip = -1;
constexpr std::int8_t kEnd = -2;
constexpr std::int8_t kBad = -3;

constexpr std::array<std::int8_t, 256> kBase64 = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(kBad);
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<std::int8_t>(i);
    t['a' + i] = static_cast<std::int8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::int8_t>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  t['\t'] = t['\n'] = t['\r'] = t[' '] = kSkip;
  t['='] = kEnd;
  return t;
}();

// ---- download directories ----------------------------------------------------------------

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::unexpected<std::string> unsafe_dir(const fs::path& dir, std::string_view why) {
  return fail("unsafe download directory " + lossy_utf8(dir.native()) + ": " + std::string(why));
}

// The files in these directories are executed later, so another local user must not be
// able to create the directory first (a shared /tmp), plant a link in its place or swap
// files in it. Answers the directory opened without following a link.
std::expected<Fd, std::string> open_download_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path().empty() ? fs::path(".") : dir.parent_path(), ec);
  if (ec) return os_error(ec.value());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);

  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.fd < 0) {
    const int err = errno;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return unsafe_dir(dir, "it is a symbolic link");
      if (!S_ISDIR(st.st_mode)) return unsafe_dir(dir, "it is not a directory");
    }
    return os_error(err);
  }
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return os_error(errno);
  if (!S_ISDIR(st.st_mode)) return unsafe_dir(dir, "it is not a directory");
  if (st.st_uid != ::geteuid()) return unsafe_dir(dir, "it is not owned by this user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return unsafe_dir(dir, "it is writable by other users");
  return fd;
}

std::expected<void, std::string> write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> sanitize_installer_name(std::string_view filename) {
  if (const auto cut = filename.find_last_of("/\\"); cut != std::string_view::npos) {
    filename.remove_prefix(cut + 1);
  }
  std::string name;
  name.reserve(filename.size());
  for (char c : filename) {
    if (name_char(c)) name.push_back(c);
  }
  const auto first = name.find_first_not_of('.');
  if (first == std::string::npos) return fail("bad installer name");
  name = name.substr(first, name.find_last_not_of('.') - first + 1);
  if (name.size() > kMaxNameBytes) return fail("bad installer name");
  const std::string lower = sys::ascii_lower(name);
  for (auto ending : kInstallerEndings) {
    if (lower.ends_with(ending)) return name;
  }
  return fail("unsupported installer kind");
}

std::expected<std::vector<std::uint8_t>, std::string> decode_base64_chunk(std::string_view data) {
  std::vector<std::uint8_t> out(data.size() / 4 * 3 + 3);
  std::uint8_t* o = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const auto* const end = p + data.size();
  std::uint32_t acc = 0;
  int bits = 0;
  while (p < end) {
    if (bits == 0) {
      // whole groups of four plain characters, the bulk of every chunk
      while (end - p >= 4) {
        const int a = kBase64[p[0]], b = kBase64[p[1]], c = kBase64[p[2]], d = kBase64[p[3]];
        if ((a | b | c | d) < 0) break;
        const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) |
                                (std::uint32_t(c) << 6) | std::uint32_t(d);
        o[0] = static_cast<std::uint8_t>(v >> 16);
        o[1] = static_cast<std::uint8_t>(v >> 8);
        o[2] = static_cast<std::uint8_t>(v);
        o += 3;
        p += 4;
      }
      if (p == end) break;
    }
    const int v = kBase64[*p++];
    if (v >= 0) {
      acc = (acc << 6) | std::uint32_t(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        *o++ = static_cast<std::uint8_t>(acc >> bits);
      }
    } else if (v == kEnd) {
      break;  // the rest, whatever it is, is not looked at
    } else if (v == kBad) {
      return fail("bad base64");
    }
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

fs::path temp_dir() {
  const char* tmp = std::getenv("TMPDIR");
  return (tmp != nullptr && *tmp != '\0') ? fs::path(tmp) : fs::path("/tmp");
}

Result begin_download(DownloadSlot& slot, std::string_view folder, std::string_view filename,
                      std::optional<std::uint64_t> total) {
  auto name = sanitize_installer_name(filename);
  if (!name) return fail(name.error());
  const fs::path dir = temp_dir() / folder;
  auto dir_fd = open_download_dir(dir);
  if (!dir_fd) return fail(dir_fd.error());
  // Created relative to the checked directory, never through a link at the name.
  Fd file(::openat(dir_fd->fd, name->c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.fd < 0) return os_error(errno);

  fs::path path = dir / *name;
  auto swapped = slot.with_record([&](SlotRecord& r) {
    r.path = path;
    r.total = total.value_or(0);
    r.written = 0;
  });
  if (!swapped) return fail(swapped.error());
  return json(lossy_utf8(path.native()));
}

std::expected<ChunkProgress, std::string> append_chunk(DownloadSlot& slot, std::string_view data) {
  auto bytes = decode_base64_chunk(data);
  if (!bytes) return fail(bytes.error());
  auto appended = slot.with_record([&](SlotRecord& r) -> std::expected<ChunkProgress, std::string> {
    if (!r.path) return fail("no download in progress");
    Fd file(::open(r.path->c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (file.fd < 0) return os_error(errno);
    if (auto w = write_all(file.fd, *bytes); !w) return fail(w.error());
    r.written += bytes->size();
    return ChunkProgress{r.written, r.total};
  });
  if (!appended) return fail(appended.error());
  return *appended;
}

}  // namespace talvo
