#include "main/webview_policy.hpp"

#include <webkit2/webkit2.h>

#include "deskview/url.hpp"

namespace talvo::shell {

void enable_media_settings(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (!settings) return;
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
}

namespace {

struct Captured {
  std::optional<std::string> host;
  // The address committed for the document shown now. The view's live address jumps to a new
  // one as soon as a load starts, while the old page can still ask.
  std::optional<std::string> committed;
};

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  auto& captured = *static_cast<Captured*>(data);
  captured.committed = uri ? std::optional<std::string>(uri) : std::nullopt;
}

// The page shown now is judged, not the frame that asked.
bool shown_on_captured_host(const Captured& captured) {
  if (!captured.committed || !captured.host) return false;
  auto url = deskview::Url::parse(*captured.committed);
  return url && url->has_host() && url->host() == *captured.host;
}

bool camera_or_microphone(WebKitPermissionRequest* request) {
  if (!G_TYPE_CHECK_INSTANCE_TYPE(request, webkit_user_media_permission_request_get_type())) return false;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  // Screen capture asks through the same kind of request; it is neither.
  if (webkit_user_media_permission_is_for_display_device(media)) return false;
  return webkit_user_media_permission_is_for_audio_device(media) ||
         webkit_user_media_permission_is_for_video_device(media);
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  bool allow = false;
  try {
    const auto& captured = *static_cast<Captured*>(data);
    bool wanted = G_TYPE_CHECK_INSTANCE_TYPE(request, webkit_geolocation_permission_request_get_type()) ||
                  camera_or_microphone(request);
    allow = wanted && shown_on_captured_host(captured);
  } catch (...) {
    allow = false;
  }
  allow ? webkit_permission_request_allow(request) : webkit_permission_request_deny(request);
  return TRUE;
}

void free_captured(gpointer data) { delete static_cast<Captured*>(data); }

}  // namespace

void connect_permission_handler(std::optional<std::string> captured_host, WebKitWebView* view) {
  auto* captured = new Captured{std::move(captured_host), std::nullopt};
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), captured);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), captured);
  // The block lives as long as the view.
  g_object_set_data_full(G_OBJECT(view), "talvo-permission-policy", captured, free_captured);
}

}  // namespace talvo::shell
