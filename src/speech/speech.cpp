#include "speech/speech.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "sys/process.hpp"
#include "sys/text.hpp"

namespace talvo {
namespace {

constexpr const char* kProgram = "spd-say";
constexpr std::size_t kTextLimit = 400;

// Runs the program found on PATH and waits; true when it exited with status 0.
bool run_and_wait(const std::string& program, const std::vector<std::string>& args, bool quiet) {
  auto code = sys::run_child(program, args, {.search_path = true, .quiet = quiet});
  return code && *code == 0;
}

}  // namespace

std::optional<std::string> find_spd_say() {
  if (run_and_wait("which", {kProgram}, true)) return std::string(kProgram);
  return std::nullopt;
}

bool tts_available() {
  static const bool available = find_spd_say().has_value();
  return available;
}

deskview::Result tts_stop() {
  if (auto program = find_spd_say()) run_and_wait(*program, {"-C"}, false);
  return deskview::json(nullptr);
}

std::string speech_text(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t n = 0; end < text.size() && n < kTextLimit; ++n) {
    const auto c = sys::first_char(text.substr(end));
    end += c ? c->second : 1;  // a stray byte counts as one
  }
  return std::string(sys::trim_white_space(text.substr(0, end)));
}

int rate_argument(float rate) {
  float r = std::clamp(rate, 0.1f, 2.0f);  // NaN passes through and ends as 0 below
  float v = std::round((r - 1.0f) * 100.0f);
  std::int32_t n;
  if (std::isnan(v)) {
    n = 0;
  } else if (v >= static_cast<float>(std::numeric_limits<std::int32_t>::max())) {
    n = std::numeric_limits<std::int32_t>::max();
  } else if (v <= static_cast<float>(std::numeric_limits<std::int32_t>::min())) {
    n = std::numeric_limits<std::int32_t>::min();
  } else {
    n = static_cast<std::int32_t>(v);
  }
  return std::clamp(n, -100, 100);
}

std::string lang_argument(std::string_view lang) {
  return std::string(lang.substr(0, lang.find_first_of("-_")));
}

std::vector<std::string> speak_argv(const std::string& text, const std::optional<std::string>& lang,
                                    float rate) {
  std::vector<std::string> argv{kProgram, "-r", std::to_string(rate_argument(rate))};
  if (lang) {
    argv.push_back("-l");
    argv.push_back(lang_argument(*lang));
  }
  argv.push_back("--");
  argv.push_back(text);
  return argv;
}

deskview::Result tts_speak(const std::string& text, const std::optional<std::string>& lang,
                           float rate) {
  auto program = find_spd_say();
  if (!program) return std::unexpected(std::string("no tts backend"));
  std::string spoken = speech_text(text);
  if (spoken.empty()) return deskview::json(nullptr);
  run_and_wait(*program, {"-C"}, false);

  auto argv = speak_argv(spoken, lang, rate);
  auto started = sys::spawn_detached(*program, {argv.begin() + 1, argv.end()}, {.search_path = true, .quiet = true});
  if (!started) return std::unexpected(sys::os_error_text(started.error()));
  return deskview::json(nullptr);
}

}  // namespace talvo
