#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "deskview/acl.hpp"
#include "deskview/json.hpp"

namespace deskview {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  // Semantic version "MAJOR.MINOR.PATCH[-pre][+build]"; nullopt when malformed.
  static std::optional<Version> parse(std::string_view text);
  std::string str() const;
  bool operator==(const Version&) const = default;
};

struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string crate_name;  // the internal program name
};

// Straight RGBA pixels, row by row from the top; borrowed, never copied.
struct ImageRef {
  std::uint32_t width = 0, height = 0;
  std::span<const std::uint8_t> rgba;
};

// Files compiled into the program, served by the app's own content scheme.
struct EmbeddedFile {
  std::string_view path;                   // "/index.html"
  std::string_view mime_type;              // "text/html"
  std::span<const std::uint8_t> brotli;    // compressed bytes
};
class EmbeddedAssets {
 public:
  explicit EmbeddedAssets(std::vector<EmbeddedFile> files);  // any order; looked up by path
  const EmbeddedFile* find(std::string_view path) const;
  // The decompressed bytes, or nullopt when the path is unknown or the data is damaged.
  std::optional<std::string> read(std::string_view path) const;
  std::size_t size() const { return files_.size(); }

 private:
  std::vector<EmbeddedFile> files_;  // sorted by path
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;
  std::optional<std::string> dev_url;
  bool with_global_invoke = true;
  std::optional<std::string> csp;
  std::vector<std::string> bundle_icons;
  std::string macos_minimum_system_version = "10.13";
  std::string ios_minimum_system_version = "14.0";
  std::string rpm_release = "1";
  std::uint32_t android_min_sdk_version = 24;
  // The five free-form maps of a configuration (plugins, bundle resources, file associations, ...).
  std::map<std::string, json> plugins, resources, file_associations, linux_files, extra;
};

// Everything an application needs to start, built once and handed to the builder.
struct Context {
  AppConfig config;
  PackageInfo package;
  ImageRef default_window_icon;
  std::shared_ptr<const EmbeddedAssets> assets;
  std::shared_ptr<const acl::Authority> acl;  // null: every call is admitted
  // The framework scripts injected into every page's top frame (the global invoke script).
  std::vector<std::string_view> invoke_scripts;
};

// The framework's own global invoke script (template; the bridge fills in each web view's key).
std::string_view global_invoke_script();
// The framework's version, answered by "plugin:app|deskview_version".
std::string_view framework_version();

}  // namespace deskview
