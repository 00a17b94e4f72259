// The default window icon, drawn at compile time: a pitch on a rounded tile, with its touch
// lines, halfway line and centre circle.
#include "icon.hpp"

#include <array>

namespace talvo::config {
namespace {

constexpr std::uint32_t N = kIconSize;
using Pixels = std::array<std::uint8_t, N * N * 4>;

constexpr bool inside_tile(int x, int y) {
  constexpr int lo = 1, hi = static_cast<int>(N) - 2, r = 6;
  if (x < lo || x > hi || y < lo || y > hi) return false;
  int cx = x < lo + r ? lo + r : (x > hi - r ? hi - r : x);
  int cy = y < lo + r ? lo + r : (y > hi - r ? hi - r : y);
  int dx = x - cx, dy = y - cy;
  return dx * dx + dy * dy <= r * r;
}

constexpr bool on_line(int x, int y) {
  constexpr int lo = 5, hi = static_cast<int>(N) - 6;
  bool in_box = x >= lo && x <= hi && y >= lo && y <= hi;
  bool border = in_box && (x == lo || x == hi || y == lo || y == hi);
  bool halfway = in_box && (x == 15 || x == 16);
  // Centre circle around (15.5, 15.5), radius 5, drawn one pixel wide.
  int dx2 = 2 * x - 31, dy2 = 2 * y - 31;  // doubled offsets keep the maths in integers
  int d = dx2 * dx2 + dy2 * dy2;
  bool circle = d >= 4 * 20 && d <= 4 * 30;
  return border || halfway || circle;
}

constexpr Pixels draw() {
  Pixels px{};
  for (int y = 0; y < static_cast<int>(N); ++y) {
    for (int x = 0; x < static_cast<int>(N); ++x) {
      std::size_t i = (static_cast<std::size_t>(y) * N + static_cast<std::size_t>(x)) * 4;
      if (!inside_tile(x, y)) continue;  // transparent corners
      bool stripe = (x / 4) % 2 == 0;    // mown stripes
      std::uint8_t g = static_cast<std::uint8_t>(150 - y * 2 + (stripe ? 12 : 0));
      std::uint8_t r = 30, b = static_cast<std::uint8_t>(60 - y);
      if (on_line(x, y)) r = g = b = 245;
      px[i] = r;
      px[i + 1] = g;
      px[i + 2] = b;
      px[i + 3] = 255;
    }
  }
  return px;
}

constexpr Pixels kIcon = draw();
static_assert(kIcon.size() == 4096);

}  // namespace

std::span<const std::uint8_t> default_window_icon() { return kIcon; }

}  // namespace talvo::config
