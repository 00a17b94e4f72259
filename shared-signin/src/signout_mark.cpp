#include "signout_mark.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>

#include "signin_dir.hpp"
#include "signin_text.hpp"

namespace talvo::shared_signin {
namespace fs = std::filesystem;

std::optional<std::int64_t> parse_mark(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;  // "+-1" is no number
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::int64_t read_mark(const fs::path& dir) {
  std::ifstream in(dir / "signed-out-at", std::ios::binary);
  if (!in) return 0;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !valid_utf8(text)) return 0;
  return parse_mark(text).value_or(0);
}

std::int64_t next_mark(std::int64_t previous, std::int64_t now) {
  std::int64_t after = previous == std::numeric_limits<std::int64_t>::max() ? previous : previous + 1;
  return std::max(now, after);
}

std::int64_t write_mark(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::int64_t mark = next_mark(read_mark(dir), unix_millis_now());
  const fs::path file = dir / "signed-out-at";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd >= 0) {
    std::string text = std::to_string(mark) + "\n";
    [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
    ::close(fd);
  }
  return mark;
}

}  // namespace talvo::shared_signin
