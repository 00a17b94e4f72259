// Capabilities resolved against the permission manifests into the access table the judge reads.
// Everything that can be worked out once (references, sets, patterns) is worked out here.
#include <functional>
#include <set>

#include "deskview/acl.hpp"

namespace deskview::acl {
namespace {

using Visit = std::function<void(const std::string& manifest, const Permission&)>;

// A depth-first walk that calls visit for each permission a reference leads to. open_sets works as
// a stack: it is empty again after a successful walk, while after an error it keeps the names
// still open, so resolve gives up at the first error and does not use the instance again.
struct Expander {
  const ManifestTable& manifests;
  std::vector<std::string> open_sets;  // sets being expanded, to catch a set that contains itself

  // A reference is "manifest:identifier"; manifest names hold colons themselves ("core:window"),
  // so the identifier is what follows the last one. A bare identifier belongs to `home`.
  std::expected<void, std::string> expand(std::string_view ref, std::string_view home, const Visit& visit) {
    std::string manifest_name(home), id(ref);
    // "core:window:allow-close" splits into manifest "core:window" and identifier "allow-close",
    // while a bare "allow-close" keeps the home manifest.
    if (auto colon = ref.rfind(':'); colon != std::string_view::npos) {
      manifest_name = std::string(ref.substr(0, colon));
      id = std::string(ref.substr(colon + 1));
    }
    auto m = manifests.find(manifest_name);
    if (m == manifests.end())
      return std::unexpected("permission \"" + std::string(ref) + "\": no manifest \"" + manifest_name + "\"");
    const Manifest& manifest = m->second;
    // Tested before the two lookups below, so "default" always means the manifest's default set,
    // even if a permission carries that identifier.
    if (id == "default") {
      if (!manifest.default_set)
        return std::unexpected("permission \"" + std::string(ref) + "\": manifest \"" + manifest_name +
                               "\" has no default set");
      return expand_set(manifest_name, *manifest.default_set, visit);
    }
    // Permissions are searched before sets, so a permission hides a set with the same identifier.
    if (auto p = manifest.permissions.find(id); p != manifest.permissions.end()) {
      // A permission without a platform list applies everywhere. One whose list lacks "linux" is
      // skipped without an error, so a capability may name permissions meant for other platforms.
      if (!p->second.platforms || std::ranges::find(*p->second.platforms, "linux") != p->second.platforms->end())
        visit(manifest_name, p->second);
      return {};
    }
    if (auto s = manifest.permission_sets.find(id); s != manifest.permission_sets.end())
      return expand_set(manifest_name, s->second, visit);
    return std::unexpected("permission \"" + std::string(ref) + "\": not found in \"" + manifest_name + "\"");
  }

  std::expected<void, std::string> expand_set(const std::string& manifest_name, const PermissionSet& set,
                                              const Visit& visit) {
    std::string name = manifest_name + ":" + set.identifier;
    // If set "a" lists "b" and "b" lists "a", the stack holds both names when "a" comes up again,
    // and the walk ends here instead of recursing forever. A set reached twice by separate
    // branches is allowed, since its name has been popped in between; its permissions are then
    // visited twice.
    if (std::ranges::find(open_sets, name) != open_sets.end())
      return std::unexpected("permission set \"" + name + "\" contains itself");
    open_sets.push_back(name);
    for (const auto& member : set.permissions) {
      // Bare members are looked up in the manifest that owns this set, not in the one the outer
      // reference started from.
      auto r = expand(member, manifest_name, visit);
      if (!r) return r;
    }
    open_sets.pop_back();
    return {};
  }
};

// "name" for the app's own commands, "plugin:<service>|name" for a service's or a plugin's.
std::string command_key(const std::string& manifest, const std::string& command) {
  // Manifest "core:window" with command "close" gives "plugin:window|close", and manifest "fs"
  // with "read" gives "plugin:fs|read". The judge tells app commands from the rest by the
  // "plugin:" prefix, so the two must stay in step.
  if (manifest == kAppManifest) return command;
  std::string_view service = manifest;
  if (service.starts_with("core:")) service.remove_prefix(5);
  return "plugin:" + std::string(service) + "|" + command;
}

void append(std::vector<json>& to, const std::optional<std::vector<json>>& from) {
  if (from) to.insert(to.end(), from->begin(), from->end());
}

// A capability's windows, webviews and origins, compiled once and then copied into each entry it
// produces.
struct Contexts {
  std::vector<Glob> windows, webviews;
  bool local = false;
  std::vector<UrlPattern> remote;
};

std::expected<Contexts, std::string> compile_contexts(const Capability& cap) {
  Contexts c;
  for (const auto& w : cap.windows) c.windows.push_back(Glob::compile(w));
  for (const auto& w : cap.webviews) c.webviews.push_back(Glob::compile(w));
  c.local = cap.local;
  for (const auto& r : cap.remote) {
    auto p = UrlPattern::compile(r);
    if (!p) return std::unexpected("capability \"" + cap.identifier + "\": " + p.error());
    c.remote.push_back(std::move(*p));
  }
  return c;
}

}  // namespace

// An error in one capability gives up the whole table, so a caller never gets one that is partly
// filled.
std::expected<AccessTable, std::string> resolve(const ManifestTable& manifests,
                                                std::span<const Capability> capabilities) {
  AccessTable table;
  table.has_app_manifest = manifests.contains(std::string(kAppManifest));
  // Runs on across all capabilities and both sides, so a scope key names one scope in the whole
  // table.
  std::uint64_t next_scope = 1;

  for (const Capability& cap : capabilities) {
    auto contexts = compile_contexts(cap);
    if (!contexts) return std::unexpected(contexts.error());

    // Keys this capability grants or refuses, with the scope values of the permissions naming them.
    std::map<std::string, ResolvedScope> allowed, denied;
    Expander ex{manifests, {}};
    for (const auto& ref : cap.permissions) {
      auto r = ex.expand(ref, kAppManifest, [&](const std::string& m, const Permission& p) {
        // A permission that names no command has nothing to tie its scope to, so the scope goes to
        // its manifest as a whole, whatever windows this capability covers.
        if (p.commands.allow.empty() && p.commands.deny.empty()) {
          auto& g = table.global_scopes[m];
          append(g.allow, p.scope.allow);
          append(g.deny, p.scope.deny);
        }
        for (const auto& c : p.commands.allow) {
          // Several permissions may name the same command; their scope values are joined under the
          // one key.
          auto& s = allowed[command_key(m, c)];
          append(s.allow, p.scope.allow);
          append(s.deny, p.scope.deny);
        }
        for (const auto& c : p.commands.deny) {
          auto& s = denied[command_key(m, c)];
          append(s.allow, p.scope.allow);
          append(s.deny, p.scope.deny);
        }
      });
      if (!r) return std::unexpected("capability \"" + cap.identifier + "\": " + r.error());
    }
    for (const auto& ref : cap.denied) {
      auto r = ex.expand(ref, kAppManifest, [&](const std::string& m, const Permission& p) {
        // Listing a permission under `denied` refuses every command it names, including those it
        // would allow. Its scope is ignored; indexing the map is enough to create the key.
        for (const auto& c : p.commands.allow) denied[command_key(m, c)];
        for (const auto& c : p.commands.deny) denied[command_key(m, c)];
      });
      if (!r) return std::unexpected("capability \"" + cap.identifier + "\": " + r.error());
    }

    auto add_rows = [&](std::map<std::string, ResolvedScope>& keys,
                        std::map<std::string, std::vector<AccessEntry>, std::less<>>& side) {
      // The scopes are moved out of the map here, so each map can be passed in only once.
      for (auto& [key, scope] : keys) {
        std::optional<std::uint64_t> scope_key;
        if (!scope.allow.empty() || !scope.deny.empty()) {
          scope_key = next_scope++;
          table.command_scopes.emplace(*scope_key, std::move(scope));
        }
        auto entry = [&](std::optional<UrlPattern> remote) {
          AccessEntry e;
          e.remote = std::move(remote);
          e.windows = contexts->windows;
          e.webviews = contexts->webviews;
          e.scope = scope_key;
          return e;
        };
        // One entry for local content and one per remote pattern: a local capability with two
        // patterns gives three entries, which share one scope key.
        std::vector<AccessEntry> entries;
        if (contexts->local) entries.push_back(entry(std::nullopt));
        for (const auto& r : contexts->remote) entries.push_back(entry(r));
        // Skipping here keeps a capability with no origin at all from leaving an empty row behind.
        if (entries.empty()) continue;
        // Rows grow across capabilities, so a key granted by two of them keeps the entries of
        // both.
        auto& row = side[key];
        std::move(entries.begin(), entries.end(), std::back_inserter(row));
      }
    };
    add_rows(allowed, table.allowed);
    // Judge::admits tests denied entries by origin alone, so the window and webview patterns
    // copied into them do not narrow a refusal.
    add_rows(denied, table.denied);
  }
  return table;
}

}  // namespace deskview::acl
