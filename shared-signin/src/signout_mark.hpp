#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace talvo::shared_signin {

// "signed-out-at" in the sign-in directory: the Unix milliseconds of the device's last
// sign-out. Every shell compares it with the last value it saw.
std::optional<std::int64_t> parse_mark(std::string_view text);
// 0 when the file is missing or does not hold a number.
std::int64_t read_mark(const std::filesystem::path& dir);
// Writes max(now, previous + 1), so marks strictly increase even within one millisecond;
// answers the value written. Write failures are ignored.
std::int64_t write_mark(const std::filesystem::path& dir);
std::int64_t next_mark(std::int64_t previous, std::int64_t now);

}  // namespace talvo::shared_signin
