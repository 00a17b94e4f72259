#pragma once
#include <cstdint>
#include <span>

namespace talvo::config {

inline constexpr std::uint32_t kIconSize = 32;
// The default window icon: 32 x 32 straight RGBA, row by row from the top, in static storage.
std::span<const std::uint8_t> default_window_icon();

}  // namespace talvo::config
