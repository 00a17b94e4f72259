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
};

// The page shown now is judged, not the frame that asked.
bool shown_on_captured_host(WebKitWebView* view, const Captured& captured) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !captured.host) return false;
  auto url = deskview::Url::parse(uri);
  return url && url->has_host() && url->host() == *captured.host;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  const auto& captured = *static_cast<Captured*>(data);
  bool media_or_location = G_TYPE_CHECK_INSTANCE_TYPE(request, webkit_geolocation_permission_request_get_type()) ||
                           G_TYPE_CHECK_INSTANCE_TYPE(request, webkit_user_media_permission_request_get_type());
  if (media_or_location && shown_on_captured_host(view, captured))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

void free_captured(gpointer data, GClosure*) { delete static_cast<Captured*>(data); }

}  // namespace

void connect_permission_handler(std::optional<std::string> captured_host, WebKitWebView* view) {
  g_signal_connect_data(view, "permission-request", G_CALLBACK(on_permission_request),
                        new Captured{std::move(captured_host)}, free_captured, GConnectFlags(0));
}

}  // namespace talvo::shell
