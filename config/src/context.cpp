// The application context, put together from the files compiled into the program; nothing is
// read from disk at run time.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "deskview/acl.hpp"
#include "deskview/core_manifests.hpp"
#include "icon.hpp"
#include "talvo/config.hpp"

extern const unsigned char talvo_app_json[];
extern const std::size_t talvo_app_json_size;
extern const unsigned char talvo_capability_json[];
extern const std::size_t talvo_capability_json_size;
extern const unsigned char talvo_index_html[];
extern const std::size_t talvo_index_html_size;

namespace talvo::config {
namespace {

using deskview::json;

constexpr std::string_view kOwnCommands[] = {
    "sivo_devtools",         "sivo_private_window",   "sivo_set_options",       "talvo_app_ready",
    "talvo_gate_open",       "talvo_gate_show",       "talvo_open_app_window",  "talvo_open_window",
    "talvo_pelmak_begin",    "talvo_pelmak_cancel",   "talvo_pelmak_chunk",     "talvo_pelmak_install",
    "talvo_pelmak_installed", "talvo_pelmak_launch",  "talvo_rd_info",          "talvo_rd_new_password",
    "talvo_rd_set_password", "talvo_rd_start",        "talvo_signin_forget",    "talvo_signin_forget_here",
    "talvo_signin_mint",     "talvo_signin_share",    "talvo_signin_state",     "talvo_update_begin",
    "talvo_update_chunk",    "talvo_update_install",  "talvo_window_ctl",       "tts_available",
    "tts_speak",             "tts_stop"};

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

json embedded_json(const unsigned char* data, std::size_t size, const char* what) {
  json v = json::parse(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size, nullptr,
                       false);
  if (v.is_discarded()) throw std::runtime_error(std::string(what) + " is not JSON");
  return v;
}

const json& member(const json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key)) throw std::runtime_error(std::string("configuration has no \"") + key + "\"");
  return obj.at(key);
}

std::string text(const json& obj, const char* key) {
  const json& v = member(obj, key);
  if (!v.is_string()) throw std::runtime_error(std::string("configuration \"") + key + "\" is not text");
  return v.get<std::string>();
}

std::optional<std::string> optional_text(const json& obj, const char* key) {
  if (!obj.contains(key) || obj.at(key).is_null()) return std::nullopt;
  return text(obj, key);
}

struct Job {
  std::optional<deskview::Context> context;
  bool failed = false;
  std::string error;
};

void* run_job(void* data) {
  auto* job = static_cast<Job*>(data);
  pthread_setname_np(pthread_self(), "app-context");
  try {
    job->context = build_context();
  } catch (const std::exception& e) {
    job->failed = true;
    job->error = e.what();
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

}  // namespace

std::span<const std::string_view> own_commands() { return kOwnCommands; }

deskview::Context build_context() {
  const json app = embedded_json(talvo_app_json, talvo_app_json_size, "the application configuration");
  const json& bundle = member(app, "bundle");
  const json& package = member(app, "package");

  // Identity, front-end location and bundle icons.
  deskview::AppConfig config;
  config.product_name = text(app, "productName");
  config.version = text(app, "version");
  config.identifier = text(app, "identifier");
  config.frontend_dist = text(app, "frontendDist");
  for (const auto& icon : member(bundle, "icons")) {
    if (!icon.is_string()) throw std::runtime_error("a bundle icon is not text");
    config.bundle_icons.push_back(icon.get<std::string>());
  }
  config.dev_url = optional_text(app, "devUrl");
  config.csp = optional_text(app, "csp");
  if (!member(app, "withGlobalInvoke").is_boolean()) throw std::runtime_error("\"withGlobalInvoke\" is not true or false");
  config.with_global_invoke = app.at("withGlobalInvoke").get<bool>();
  // Windows are created by the shell itself; a configured one would have nowhere to go.
  if (!member(app, "windows").is_array() || !app.at("windows").empty())
    throw std::runtime_error("the configuration declares windows");

  // The five free-form maps stay empty. Minimum system versions, RPM release, SDK level.
  config.plugins.clear();
  config.resources.clear();
  config.file_associations.clear();
  config.linux_files.clear();
  config.extra.clear();
  config.macos_minimum_system_version = text(bundle, "macosMinimumSystemVersion");
  config.ios_minimum_system_version = text(bundle, "iosMinimumSystemVersion");
  config.rpm_release = text(bundle, "rpmRelease");
  if (!member(bundle, "androidMinSdkVersion").is_number_unsigned())
    throw std::runtime_error("\"androidMinSdkVersion\" is not a number");
  config.android_min_sdk_version = bundle.at("androidMinSdkVersion").get<std::uint32_t>();
  auto assets = std::make_shared<const deskview::EmbeddedAssets>(std::vector<deskview::EmbeddedFile>{
      {"/index.html", "text/html", std::span<const std::uint8_t>(talvo_index_html, talvo_index_html_size)}});

  auto version = deskview::Version::parse(config.version);
  if (!version) throw std::runtime_error("the version \"" + config.version + "\" is not a semantic version");

  // The shell's own commands, checked like the framework's.
  deskview::acl::ManifestTable manifests;
  deskview::acl::Manifest own;
  for (auto command : kOwnCommands) deskview::acl::add_command_permissions(own, command);
  manifests.emplace(deskview::acl::kAppManifest, std::move(own));

  deskview::acl::add_core_manifests(manifests);
  auto capability = deskview::acl::parse_capability(
      embedded_json(talvo_capability_json, talvo_capability_json_size, "the capability"));
  if (!capability) throw std::runtime_error(capability.error());
  auto table = deskview::acl::resolve(manifests, std::span(&*capability, 1));
  if (!table) throw std::runtime_error(table.error());

  deskview::Context context;
  context.package.name = config.product_name;
  context.package.version = std::move(*version);
  context.package.authors = text(package, "authors");
  context.package.description = text(package, "description");
  context.package.crate_name = text(package, "programName");
  context.default_window_icon = {kIconSize, kIconSize, default_window_icon()};
  context.assets = std::move(assets);
  context.acl = std::make_shared<const deskview::acl::Judge>(std::move(manifests), std::move(*table));
  if (config.with_global_invoke) context.invoke_scripts = {deskview::global_invoke_script()};
  context.config = std::move(config);
  return context;
}

deskview::Context build_context_on_thread() {
  Job job;
  pthread_attr_t attr;
  pthread_t thread;
  bool created = pthread_attr_init(&attr) == 0;
  if (created) {
    created = pthread_attr_setstacksize(&attr, kContextStack) == 0 &&
              pthread_create(&thread, &attr, run_job, &job) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!created) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::fflush(stderr);
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    std::string line = "the generated application context panicked during its creation";
    if (!job.error.empty()) line += ": " + job.error;
    for (auto& c : line)
      if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::exit(101);
  }
  return std::move(*job.context);
}

}  // namespace talvo::config
