#pragma once
#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace talvo::shell {

// Real-time media (WebRTC, media streams) on for the main window's web view.
void enable_media_settings(WebKitWebView* view);
// Answers every permission request of the view: location and camera/microphone only for
// pages on the captured host, everything else refused.
void connect_permission_handler(std::optional<std::string> captured_host, WebKitWebView* view);

}  // namespace talvo::shell
