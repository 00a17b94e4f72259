// The path service: lexical path operations and the well-known directories.
#include <glib.h>
#include <unistd.h>

#include <array>

#include "services.hpp"

namespace deskview::detail::services {

namespace {

// Pieces left empty by a leading, doubled or trailing slash are dropped, so "/a//b/" gives a and
// b. The results are views into path, whose characters must outlive them.
std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) out.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The last character is kept whatever it is, so "/" and "//" both give "/" and the root never
// becomes an empty path.
std::string_view trim_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

bool path_is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Works on the text alone: a ".." after a symbolic link cancels the link's name, and the disk is
// not read. "/a/./b/../c/" becomes "/a/c/".
std::string path_normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path_is_absolute(path);
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> parts;
  for (auto part : split(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // A ".." takes back the name before it. With none left, a relative path keeps it:
      // "a/../../b" pops a, stores the second ".." and ends as "../b". A stored ".." is not taken
      // back, so "../.." stays whole.
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!absolute)
        parts.push_back(part);
      continue;  // ".." above "/" stays at "/"
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  // No names are left for "a/..", "a/../" and "/..", which give ".", "./" and "/". Returning here
  // also keeps the next step from adding a second slash to the root.
  if (parts.empty()) return absolute ? "/" : (trailing ? "./" : ".");
  if (trailing) out += '/';
  return out;
}

// An absolute part does not restart the path as it does in path_resolve: "a" and "/b" make "a//b",
// normalized to "a/b". No parts, or empty ones alone, give ".".
std::string path_join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return path_normalize(joined);
}

std::string path_resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string acc;
  bool absolute = false;
  // Reads from the last part backwards and stops at the first absolute one, since the parts before
  // it no longer matter: "/x", "/a", "b" gives "/a/b".
  for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    acc = acc.empty() ? *it : *it + "/" + acc;
    absolute = path_is_absolute(*it);
  }
  if (!absolute) acc = acc.empty() ? std::string(cwd) : std::string(cwd) + "/" + acc;
  // path_normalize keeps a trailing slash, so it is cut here. The trimmed view points into a
  // temporary that dies with this statement, hence the copy in the same one.
  return std::string(trim_trailing_slashes(path_normalize(acc)));
}

std::string path_dirname(std::string_view path) {
  if (path.empty()) return ".";
  path = trim_trailing_slashes(path);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is part of the cut so that "/a" leaves "/" and not an empty string; for "/a/b/" the
  // piece "/a/" is trimmed to "/a".
  auto dir = trim_trailing_slashes(path.substr(0, slash + 1));
  return std::string(dir);
}

std::string path_basename(std::string_view path, std::optional<std::string_view> ext) {
  path = trim_trailing_slashes(path);
  if (path == "/") return "";
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // ext is a plain suffix and need not begin with a dot. It stays when it is the entire name:
  // ".txt" with ext ".txt" is unchanged, while "b.txt" becomes "b".
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) name.remove_suffix(ext->size());
  return std::string(name);
}

std::string path_extname(std::string_view path) {
  std::string name = path_basename(path);
  // Leading dots do not start an extension: in ".bashrc" the first other character is at 1 and the
  // last dot at 0, so the answer is empty. "a.tar.gz" gives ".gz" and "a." gives ".".
  auto first = name.find_first_not_of('.');
  if (first == std::string::npos) return "";
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot < first) return "";
  return name.substr(dot);
}

namespace {

// A name's position is its DirKind value minus one, so this order must match the enum's values;
// "audio" is 1 and "template" is 23. dir_kind reads the table one way and dir_name the other.
constexpr std::array<std::string_view, 23> kDirNames = {
    "audio",  "cache",   "config",     "data", "localData", "document", "download",     "picture",
    "public", "video",   "resource",   "temp", "appConfig", "appData",  "appLocalData", "appCache",
    "appLog", "desktop", "executable", "font", "home",      "runtime",  "template"};

std::string_view dir_name(DirKind kind) { return kDirNames[static_cast<std::size_t>(kind) - 1]; }

}  // namespace

std::optional<DirKind> dir_kind(const json& value) {
  if (value.is_number_integer()) {
    // The range is checked before the cast, so 0, negative and too large numbers give nothing
    // instead of a DirKind without a name. A JSON 2.0 is not an integer and is refused too.
    if (value.is_number_unsigned() || value.get<std::int64_t>() >= 0) {
      auto n = value.get<std::uint64_t>();
      if (n >= 1 && n <= kDirNames.size()) return static_cast<DirKind>(n);
    }
    return std::nullopt;
  }
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < kDirNames.size(); ++i)
      if (kDirNames[i] == name) return static_cast<DirKind>(i + 1);
  }
  return std::nullopt;
}

std::expected<std::string, std::string> dir_path(DirKind kind, const BaseDirs& base, std::string_view identifier) {
  // An empty string in base means that the directory is not known. It becomes an error naming the
  // kind, so no path is built on it.
  auto known = [&](const std::string& dir) -> std::expected<std::string, std::string> {
    if (dir.empty()) return std::unexpected("no " + std::string(dir_name(kind)) + " directory is known on this system");
    return dir;
  };
  auto special = [&](const std::optional<std::string>& dir) { return known(dir.value_or("")); };
  auto app_dir = [&](const std::string& root) -> std::expected<std::string, std::string> {
    if (identifier.empty()) return std::unexpected("the application has no identifier");
    auto r = known(root);
    if (!r) return r;
    return *r + "/" + std::string(identifier);
  };
  switch (kind) {
    case DirKind::audio:
      return special(base.music);
    case DirKind::cache:
      return known(base.cache);
    case DirKind::config:
      return known(base.config);
    case DirKind::data:
    case DirKind::local_data:
      return known(base.data);
    case DirKind::document:
      return special(base.documents);
    case DirKind::download:
      return special(base.download);
    case DirKind::picture:
      return special(base.pictures);
    case DirKind::public_share:
      return special(base.public_share);
    case DirKind::video:
      return special(base.videos);
    case DirKind::resource:
      return known(base.resource);
    case DirKind::temp:
      return known(base.temp);
    case DirKind::app_config:
      return app_dir(base.config);
    case DirKind::app_data:
    case DirKind::app_local_data:
      return app_dir(base.data);
    case DirKind::app_cache:
      return app_dir(base.cache);
    // Logs go below the app's data directory: "/home/u/.local/share" and the identifier
    // "org.example.app" give "/home/u/.local/share/org.example.app/logs". The folder is not
    // created here.
    case DirKind::app_log: {
      auto r = app_dir(base.data);
      if (!r) return r;
      return *r + "/logs";
    }
    case DirKind::desktop:
      return special(base.desktop);
    case DirKind::executable:
      return known(base.bin_home);
    case DirKind::font: {
      auto r = known(base.data);
      if (!r) return r;
      return *r + "/fonts";
    }
    case DirKind::home:
      return known(base.home);
    case DirKind::runtime:
      return known(base.runtime);
    case DirKind::template_:
      return special(base.templates);
  }
  return std::unexpected("unknown directory");
}

// The flag is tested first, so it wins even for an executable below "/usr/". Any other place, such
// as "/opt/", gives no kind.
std::optional<std::string> bundle_kind(std::string_view executable, bool in_appimage) {
  if (in_appimage) return "appimage";
  if (executable.starts_with("/usr/")) return "deb";
  return std::nullopt;
}


namespace {

// A relative or empty value counts as unset.
std::string env_dir(const char* name) {
  const char* v = g_getenv(name);
  return v && v[0] == '/' ? std::string(v) : std::string();
}

std::optional<std::string> special_dir(GUserDirectory which) {
  const char* d = g_get_user_special_dir(which);
  if (!d || !*d) return std::nullopt;
  return std::string(d);
}

BaseDirs machine_dirs(const AppCore& app) {
  BaseDirs b;
  b.home = g_get_home_dir();
  b.cache = g_get_user_cache_dir();
  b.config = g_get_user_config_dir();
  b.data = g_get_user_data_dir();
  b.temp = g_get_tmp_dir();
  // GLib falls back to the cache directory when XDG_RUNTIME_DIR is unset; a runtime directory
  // that is not one is worse than none.
  b.runtime = env_dir("XDG_RUNTIME_DIR");
  b.bin_home = env_dir("XDG_BIN_HOME");
  if (b.bin_home.empty() && !b.home.empty()) b.bin_home = b.home + "/.local/bin";
  std::string exe = deskview::executable_path().value_or("");
  // When the executable's path is not known, executable_dir and resource both stay empty, which
  // dir_path reports as an unknown directory.
  if (!exe.empty()) b.executable_dir = path_dirname(exe);
  const auto& name = app.context.package.name;
  const char* appimage = g_getenv("APPIMAGE");
  // A program below /usr finds its resources by package name: "/usr/bin/notes" of the package
  // notes gives "/usr/lib/notes". Without a package name, or installed elsewhere, they are looked
  // for beside the executable.
  if (bundle_kind(exe, appimage && *appimage) == std::optional<std::string>("deb") && !name.empty())
    b.resource = "/usr/lib/" + name;
  else
    b.resource = b.executable_dir;
  b.music = special_dir(G_USER_DIRECTORY_MUSIC);
  b.documents = special_dir(G_USER_DIRECTORY_DOCUMENTS);
  b.download = special_dir(G_USER_DIRECTORY_DOWNLOAD);
  b.pictures = special_dir(G_USER_DIRECTORY_PICTURES);
  b.public_share = special_dir(G_USER_DIRECTORY_PUBLIC_SHARE);
  b.videos = special_dir(G_USER_DIRECTORY_VIDEOS);
  b.desktop = special_dir(G_USER_DIRECTORY_DESKTOP);
  b.templates = special_dir(G_USER_DIRECTORY_TEMPLATES);
  return b;
}

std::string current_dir() {
  gchar* d = g_get_current_dir();
  std::string out = d ? d : "/";
  g_free(d);
  return out;
}

// Takes the argument as plain JSON and checks it item by item, so one wrong item refuses the
// entire list. An empty array is accepted.
std::expected<std::vector<std::string>, std::string> string_list(Invocation& inv, std::string_view key) {
  auto v = arg<json>(inv, key);
  if (!v) return std::unexpected(v.error());
  std::vector<std::string> out;
  bool ok = v->is_array();
  if (ok)
    for (const auto& item : *v) {
      if (!item.is_string()) {
        ok = false;
        break;
      }
      out.push_back(item.get<std::string>());
    }
  if (!ok)
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + inv.command() +
                           "`: invalid type, expected a list of strings");
  return out;
}

using PathFn = std::function<Result(const std::string&)>;
void add_on_path(AppCore& app, std::string_view command, PathFn body) {
  add_sync(app, "path", command, [body = std::move(body)](Invocation& inv) -> Result {
    auto path = arg<std::string>(inv, "path");
    if (!path) return std::unexpected(path.error());
    return body(*path);
  });
}

}  // namespace

void register_path(AppCore& app) {
  // The handler holds the app weakly, so it does not keep the app alive and answers an error once
  // the app is gone.
  std::weak_ptr<AppCore> weak = app.weak_from_this();
  add_sync(app, "path", "resolve_directory", [weak](Invocation& inv) -> Result {
    auto core = weak.lock();
    if (!core) return std::unexpected("app is gone");
    auto which = arg<json>(inv, "directory");
    if (!which) return std::unexpected(which.error());
    auto kind = dir_kind(*which);
    if (!kind) return std::unexpected("unknown directory kind " + to_text(*which));
    auto sub = opt_arg<std::string>(inv, "path");
    if (!sub) return std::unexpected(sub.error());
    auto dir = dir_path(*kind, machine_dirs(*core), core->context.config.identifier);
    if (!dir) return std::unexpected(dir.error());
    if (!*sub || (*sub)->empty()) return json(*dir);
    // Joined as text, "/etc" would turn into a folder etc inside the directory, so an absolute
    // path is refused instead.
    if (path_is_absolute(**sub)) return std::unexpected("the path must be relative to the directory");
    return json(path_normalize(*dir + "/" + **sub));
  });
  add_sync(app, "path", "resolve", [](Invocation& inv) -> Result {
    auto parts = string_list(inv, "paths");
    if (!parts) return std::unexpected(parts.error());
    return json(path_resolve(*parts, current_dir()));
  });
  add_sync(app, "path", "join", [](Invocation& inv) -> Result {
    auto parts = string_list(inv, "paths");
    if (!parts) return std::unexpected(parts.error());
    return json(path_join(*parts));
  });
  add_on_path(app, "normalize", [](const std::string& p) -> Result { return json(path_normalize(p)); });
  add_on_path(app, "dirname", [](const std::string& p) -> Result { return json(path_dirname(p)); });
  add_on_path(app, "extname", [](const std::string& p) -> Result { return json(path_extname(p)); });
  add_on_path(app, "is_absolute", [](const std::string& p) -> Result { return json(path_is_absolute(p)); });
  add_sync(app, "path", "basename", [](Invocation& inv) -> Result {
    auto path = arg<std::string>(inv, "path");
    if (!path) return std::unexpected(path.error());
    auto ext = opt_arg<std::string>(inv, "ext");
    if (!ext) return std::unexpected(ext.error());
    return json(path_basename(*path, *ext ? std::optional<std::string_view>(**ext) : std::nullopt));
  });
}

}  // namespace deskview::detail::services
