// The sandbox's HTTPS test server, driven through its control routes: scripted answers for
// platform paths and the requests it received.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace talvo::test {

// One control call; a null body sends none.
inline nlohmann::json control(const std::string& method, const std::string& route,
                              const nlohmann::json& body = nullptr) {
  CURL* h = curl_easy_init();
  std::string url = "https://app.talvo.test" + route, out, payload = body.is_null() ? "" : body.dump();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "POST") curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* d, std::size_t s, std::size_t n, void* u) {
    static_cast<std::string*>(u)->append(d, s * n);
    return s * n;
  });
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
  CURLcode rc = curl_easy_perform(h);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK) throw std::runtime_error("control " + route + ": " + curl_easy_strerror(rc));
  return nlohmann::json::parse(out);
}

// Forgets every script and every received request.
inline void reset() { control("POST", "/__control/reset"); }

// The answers, in turn, to POST requests for `path`.
inline void script(const std::string& path, nlohmann::json responses) {
  control("POST", "/__control/script", {{"method", "POST"}, {"path", path}, {"responses", std::move(responses)}});
}

// The requests the server received for `path`, oldest first.
inline nlohmann::json received(const std::string& path) {
  char* esc = curl_easy_escape(nullptr, path.c_str(), 0);
  nlohmann::json r = control("GET", std::string("/__control/received?path=") + esc);
  curl_free(esc);
  return r;
}

// Scripted answers: JSON with status 200, an empty JSON object with `code`, or a text body.
inline nlohmann::json ok(nlohmann::json body) { return {{"status", 200}, {"json", std::move(body)}}; }
inline nlohmann::json status(int code) { return {{"status", code}, {"json", nlohmann::json::object()}}; }
inline nlohmann::json text(int code, const std::string& body) { return {{"status", code}, {"body", body}}; }

}  // namespace talvo::test
