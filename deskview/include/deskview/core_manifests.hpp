#pragma once
#include "deskview/acl.hpp"

namespace deskview::acl {

// Adds the permission manifests of the framework's core services: "core:app", "core:event",
// "core:image", "core:menu", "core:path", "core:resources", "core:tray", "core:webview" and
// "core:window" (an allow and a deny permission per command and a "default" set each), and
// "core", whose default set gathers the nine default sets ("core:default").
void add_core_manifests(ManifestTable& table);

}  // namespace deskview::acl
