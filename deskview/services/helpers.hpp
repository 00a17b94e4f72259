// The parts of the core services that need no window, so they are tested alone: path text
// operations, the well-known directory table, image decoding and the colour-scheme reading.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "deskview/json.hpp"

typedef struct _GVariant GVariant;

namespace deskview::detail::services {

// ---- paths (POSIX, lexical: the file system is never consulted) ----

bool path_is_absolute(std::string_view path);
// Collapses repeated "/", drops ".", folds ".." into the part before it (never above "/");
// a trailing "/" is kept; "" becomes ".".
std::string path_normalize(std::string_view path);
// Joins the non-empty parts with "/" and normalises; no part resets the result.
std::string path_join(const std::vector<std::string>& parts);
// From the last part back to the first absolute one, against cwd when none is absolute;
// normalised, without a trailing "/" (except "/" itself).
std::string path_resolve(const std::vector<std::string>& parts, std::string_view cwd);
// The part before the last name; "." when there is none, "/" for the root.
std::string path_dirname(std::string_view path);
// The last name's extension from its last "." (".html"); "" when the name has no "." after
// its leading dots (".bashrc").
std::string path_extname(std::string_view path);
// The last name, trailing "/" ignored; ext is cut from its end when the name is longer.
std::string path_basename(std::string_view path, std::optional<std::string_view> ext = std::nullopt);

// ---- well-known directories ----

enum class DirKind {
  audio = 1,
  cache,
  config,
  data,
  local_data,
  document,
  download,
  picture,
  public_share,
  video,
  resource,
  temp,
  app_config,
  app_data,
  app_local_data,
  app_cache,
  app_log,
  desktop,
  executable,
  font,
  home,
  runtime,
  template_
};
// A kind by its number (1 to 23) or its name ("appData"); nullopt for anything else.
std::optional<DirKind> dir_kind(const json& value);

// The machine's base directories, read once per call from GLib and the environment.
struct BaseDirs {
  std::string home, cache, config, data, temp, runtime, bin_home, executable_dir, resource;
  std::optional<std::string> music, documents, download, pictures, public_share, videos, desktop, templates;
};
// The directory of one kind; app* kinds add "/" + identifier (appLog: "/logs" after that).
std::expected<std::string, std::string> dir_path(DirKind kind, const BaseDirs& base, std::string_view identifier);

// How the program is packaged: "appimage" when it runs from an AppImage, "deb" when it lives
// under /usr, else nothing.
std::optional<std::string> bundle_kind(std::string_view executable, bool in_appimage);

// ---- images ----

struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // straight RGBA, row by row from the top
};
// The largest image a page may have decoded: 16384 pixels a side, 64 MiB of RGBA.
inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t(4096) * 4096;
// PNG, JPEG or ICO bytes, told apart by their signature; other formats are refused, and so is an
// image larger than the bounds above (judged from its header, before its pixels are read).
std::expected<RgbaImage, std::string> decode_image(std::span<const std::uint8_t> bytes);
// Pixels given by a page: a JSON array of width * height * 4 numbers from 0 to 255.
std::expected<RgbaImage, std::string> image_from_rgba(const json& rgba, std::uint64_t width, std::uint64_t height);
// A JSON array of bytes (0 to 255).
std::expected<std::vector<std::uint8_t>, std::string> byte_array(const json& value, std::string_view what);

// ---- theme ----

// The desktop portal's "color-scheme" from a Settings.Read or ReadOne reply (values may be
// wrapped in variants): 1 prefers dark, 2 prefers light, 0 has no preference.
std::optional<std::uint32_t> portal_color_scheme(GVariant* reply);
// Asks the desktop portal on the session bus for its "color-scheme", waiting at most half a
// second; done runs once, on the calling thread's main context, with nullopt when there is no
// bus, no running portal or no usable answer.
void read_portal_color_scheme(std::function<void(std::optional<std::uint32_t>)> done);
// "dark" or "light": the portal's preference when it has one, else the GTK settings.
std::string theme_name(std::optional<std::uint32_t> color_scheme, bool gtk_prefer_dark, std::string_view gtk_theme);

}  // namespace deskview::detail::services
