/*
 * Sends one JSON POST per call through a libcurl handle of its own and gathers the status and body
 * into a reply. Constructing a client first runs libcurl's global set-up, once per process. The
 * request's strings and header list are locals that stay alive until the transfer has ended.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>

#include <mutex>

#include "url/ticket_page.hpp"

namespace talvo::shared_signin::net {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  // libcurl hands over the body in pieces, so each is appended; returning a count other than the
  // one received would make it abort the transfer.
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// A header value with a line break would smuggle further headers into the request.
bool header_safe(std::string_view value) {
  // Read as unsigned, bytes from 0x80 up pass; as signed chars they would be negative and fail the
  // test against 0x20.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// Frees the handle and the header list on every way out of a request. libcurl doesn't copy the
// list, so it must last until the transfer is done.
struct Easy {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    curl_slist_free_all(headers);
    if (handle) curl_easy_cleanup(handle);
  }
};

}  // namespace

HttpClient::HttpClient(std::string base, Limits limits) : base_(std::move(base)), limits_(limits) { global_init(); }
HttpClient::HttpClient() : HttpClient(base_address(), Limits{}) {}

std::expected<HttpReply, std::string> HttpClient::post_json(std::string_view path, const nlohmann::json& body,
                                                            std::optional<std::string_view> bearer) const {
  Easy easy;
  if (!easy.handle) return std::unexpected("cannot create an HTTP request");
  if (bearer && !header_safe(*bearer)) return std::unexpected("invalid header value");

  const std::string url = base_ + std::string(path);
  // Invalid UTF-8 in a string becomes the replacement character; the default handler would throw
  // here.
  const std::string payload = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string authorization = bearer ? "Authorization: Bearer " + std::string(*bearer) : std::string();
  easy.headers = curl_slist_append(easy.headers, "Content-Type: application/json");
  easy.headers = curl_slist_append(easy.headers, "Accept: application/json");
  if (bearer) easy.headers = curl_slist_append(easy.headers, authorization.c_str());

  HttpReply reply;
  CURL* h = easy.handle;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // A base address with another scheme makes the transfer fail, so a bearer token is not sent over
  // plain http.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl keeps only this pointer, so payload must outlive curl_easy_perform.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.total.count()));
  // Keeps libcurl from using signals for its time limits, which matters when requests run on
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(rc)));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

}  // namespace talvo::shared_signin::net
