#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deskview/json.hpp"

// Speech through speech-dispatcher's command-line client.
namespace talvo {

// "spd-say" when `which spd-say` succeeds, none otherwise. Asked afresh on every call.
std::optional<std::string> find_spd_say();

// tts_available: find_spd_say at the first call, remembered for the life of the process.
bool tts_available();

// tts_stop: `spd-say -C`, waited for; always null.
deskview::Result tts_stop();

// tts_speak: stops current speech, then starts `spd-say` on the cut and trimmed text without
// waiting for it. "no tts backend" when spd-say is missing; null for a text with nothing to say.
deskview::Result tts_speak(const std::string& text, const std::optional<std::string>& lang,
                           float rate);

// The pure pieces of tts_speak.
// First 400 Unicode scalar values of the text, white space trimmed at both ends.
std::string speech_text(std::string_view text);
// The "-r" value: rate clamped to [0.1, 2.0], as a percentage change from the normal rate.
int rate_argument(float rate);
// The "-l" value: the language before its first "-" or "_".
std::string lang_argument(std::string_view lang);
// The whole argument list, program first. The text comes after "--", so a text that begins
// with "-" is spoken, never read as an option.
std::vector<std::string> speak_argv(const std::string& text, const std::optional<std::string>& lang,
                                    float rate);

}  // namespace talvo
