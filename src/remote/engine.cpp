#include "remote/engine.hpp"

#include "deskview/app.hpp"
#include "sys/process.hpp"
#include "sys/text.hpp"

extern char** environ;

namespace talvo::remote {
namespace fs = std::filesystem;
namespace {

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
  auto out = sys::capture_output(engine.string(), {std::string(argument)},
                                 {.quiet = true, .environment = engine_environment(engine)});
  if (!out) return std::unexpected(sys::os_error_description(out.error()));
  return std::string(sys::trim_white_space(*out));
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
    if (sys::trim_white_space(line).starts_with('{')) {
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
