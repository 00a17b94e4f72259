// The app's own local content, served from the files compiled into the program.
#include "core.hpp"

namespace deskview::detail {
namespace {

// Weak, so that the registration, which lasts as long as the web context, does not keep the app
// alive; a request that comes after the app is gone is answered as not found.
struct SchemeData {
  std::weak_ptr<AppCore> app;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto app = static_cast<SchemeData*>(data)->app.lock();
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string p = path && *path ? path : "/";
  if (p == "/") p = "/index.html";
  const EmbeddedFile* file = app && app->context.assets ? app->context.assets->find(p) : nullptr;
  auto body = file ? app->context.assets->read(p) : std::nullopt;
  // The body is read only when file was found, so past this point file->mime_type needs no further
  // check.
  if (!body) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no embedded file at %s", p.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // g_bytes_new copies the content, so the stream can still be read after body is gone; the unrefs
  // at the end drop just this function's own references.
  auto* bytes = g_bytes_new(body->data(), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  std::string mime(file->mime_type.empty() ? "application/octet-stream" : file->mime_type);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// WebKit calls this from C code, which an exception must not cross, so a throw from serve becomes
// a failed request.
void on_request(WebKitURISchemeRequest* request, gpointer data) {
  try {
    serve(request, data);
  } catch (...) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the embedded file could not be served");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
  }
}

void free_data(gpointer data) { delete static_cast<SchemeData*>(data); }

}  // namespace

void register_local_scheme(WebKitWebContext* ctx, const std::shared_ptr<AppCore>& app) {
  static bool registered = false;  // a scheme can be registered once per web context
  if (registered) return;
  registered = true;
  // WebKit calls free_data when it drops the registration, which releases the SchemeData allocated
  // here.
  webkit_web_context_register_uri_scheme(ctx, kLocalScheme, on_request, new SchemeData{app}, free_data);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kLocalScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kLocalScheme);
}

}  // namespace deskview::detail
