#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "deskview/json.hpp"

namespace deskview {
class Url;
}

#include "deskview/url.hpp"

namespace deskview::acl {

// Where a call comes from: the app's own local content, or a page at an address
// (the address committed for the document that sent the call).
struct Origin {
  bool local = false;
  std::string url;
  // The same address parsed, when the caller already has it (the bridge parses it once per
  // committed document); otherwise the check parses url itself.
  std::shared_ptr<const Url> parsed;
};

// The access authority the bridge consults for every call, before any command runs.
class Authority {
 public:
  virtual ~Authority() = default;
  virtual bool admits(std::string_view key, std::string_view window_label, std::string_view webview_label,
                      const Origin& origin) const = 0;
};

// Admits everything; used when an application carries no access tables.
std::shared_ptr<const Authority> admit_all();

// ---- What can be granted ------------------------------------------------------------------

// The manifest of the application's own commands; a bare reference in a capability names it.
inline constexpr std::string_view kAppManifest = "__app-acl__";

struct Permission {
  std::optional<std::uint64_t> version;
  std::string identifier;
  std::optional<std::string> description;
  struct Commands {
    std::vector<std::string> allow, deny;
  } commands;
  struct Scopes {
    std::optional<std::vector<json>> allow, deny;
  } scope;
  std::optional<std::vector<std::string>> platforms;  // absent: every platform
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Bare identifiers name a permission or set of the same manifest; "manifest:identifier" another's.
  std::vector<std::string> permissions;
};

struct Manifest {
  std::optional<PermissionSet> default_set;  // reached as "default"
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<json> global_scope_schema;
};

using ManifestTable = std::map<std::string, Manifest>;

// "allow-" / "deny-" + the command with "_" turned into "-".
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);
// Adds the allow and deny permission of one command to a manifest.
void add_command_permissions(Manifest& manifest, std::string_view command);

// ---- Who is granted it --------------------------------------------------------------------

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over web-view labels
  bool local = true;                  // the app's own local content may call
  std::vector<std::string> remote;    // address patterns of pages that may call
  std::vector<std::string> permissions;  // granted references
  std::vector<std::string> denied;       // references whose commands are refused outright
};

// Reads {"identifier", "windows", "webviews", "local", "remote", "permissions", "denied"};
// only "identifier" and "windows" are required.
std::expected<Capability, std::string> parse_capability(const json& value);

// ---- Compiled patterns --------------------------------------------------------------------

// A whole-text glob: "*" matches any run of characters, the empty run included; every other
// character matches itself, case-sensitive.
class Glob {
 public:
  static Glob compile(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& source() const { return source_; }
  bool starred() const { return starred_; }

 private:
  std::string source_;
  std::vector<std::string> pieces_;  // the literal text between stars
  bool starred_ = false;
};

// An address pattern read from a constructor string such as "https://*.example.com".
// A path that is absent, empty or "/" admits every path; an absent or empty query or fragment
// admits every one. "*" in the host matches any run of characters, dots included, but a host
// with an empty label (".talvo.test", "a..talvo.test", which IDN mapping makes of ignored
// characters) never matches one: "*." wants one or more labels in front. The scheme
// is compared exactly. A pattern that names no port matches an address on any port, as the
// shell's other host checks ignore the port; a pattern that names one matches only that port.
class UrlPattern {
 public:
  static std::expected<UrlPattern, std::string> compile(std::string_view text);
  bool matches(const Url& url) const;
  const std::string& source() const { return source_; }

 private:
  std::string source_;
  std::string scheme_;
  Glob host_ = Glob::compile("*");
  bool any_port_ = true;
  std::optional<std::uint16_t> port_;  // with !any_port_: the port named, nullopt for the default one
  Glob path_ = Glob::compile("*"), query_ = Glob::compile("*"), fragment_ = Glob::compile("*");
};

// ---- The resolved access table ------------------------------------------------------------

struct ResolvedScope {
  std::vector<json> allow, deny;
};

struct AccessEntry {
  std::optional<UrlPattern> remote;  // absent: the app's own local content
  std::vector<Glob> windows;
  std::vector<Glob> webviews;
  std::optional<std::uint64_t> scope;  // key into AccessTable::command_scopes
  bool local() const { return !remote.has_value(); }
};

struct AccessTable {
  // Command key ("name" for the app's own commands, "plugin:service|name" otherwise) to its entries.
  std::map<std::string, std::vector<AccessEntry>, std::less<>> allowed, denied;
  std::map<std::uint64_t, ResolvedScope> command_scopes;
  std::map<std::string, ResolvedScope> global_scopes;
  bool has_app_manifest = false;  // the app's own commands are checked too
};

// Expands every capability against the manifests: sets in stored order, one entry per context
// (local first, then each remote pattern), every pattern compiled here. Unknown references,
// set cycles and patterns that do not compile are errors.
std::expected<AccessTable, std::string> resolve(const ManifestTable& manifests,
                                                std::span<const Capability> capabilities);

// The per-call judge over a resolved table.
class Judge final : public Authority {
 public:
  Judge(ManifestTable manifests, AccessTable table);
  bool admits(std::string_view key, std::string_view window_label, std::string_view webview_label,
              const Origin& origin) const override;
  const ManifestTable& manifests() const { return manifests_; }
  const AccessTable& table() const { return table_; }

 private:
  ManifestTable manifests_;
  AccessTable table_;
};

}  // namespace deskview::acl
