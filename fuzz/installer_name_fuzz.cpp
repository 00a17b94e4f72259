// The names a page hands the package installer and the names it reads back from Applications:
// - a download name is cleaned to one plain file name inside the download folder (no "/", "\",
//   NUL, not "." or "..", name letters only, at most 128 bytes) with an installer ending, made of
//   the input's last path part, and cleaning it again changes nothing;
// - the installed list's name is the file name less every trailing ".AppImage", and its version
//   is the first run of digits and dots that starts with a digit and holds a dot, dots trimmed;
// - an installed entry is text and lies in its folder, whatever bytes the file name holds.
#include <algorithm>
#include <string>

#include "check.hpp"
#include "downloads/downloads.hpp"
#include "pelmak/installer.hpp"
#include "sys/text.hpp"

namespace {

using talvo::fuzz::require;
using talvo::fuzz::shown;

bool name_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

bool subsequence(std::string_view small, std::string_view big) {
  std::size_t at = 0;
  for (char c : big)
    if (at < small.size() && small[at] == c) ++at;
  return at == small.size();
}

bool version_letter(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// Runs are whole: "a..5" holds the run "..5", which starts with a dot, so it has no version.
std::string reference_version(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    if (!version_letter(name[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < name.size() && version_letter(name[end])) ++end;
    std::string_view run = name.substr(i, end - i);
    if (run.front() != '.' && run.find('.') != std::string_view::npos) {
      while (run.ends_with('.')) run.remove_suffix(1);
      return std::string(run);
    }
    i = end;
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = talvo::fuzz::text_of(data, size);

  if (const auto cleaned = talvo::sanitize_installer_name(input)) {
    const std::string& name = *cleaned;
    const std::string lower = talvo::sys::ascii_lower(name);
    const auto last_part = input.find_last_of("/\\");
    const std::string_view base = last_part == std::string_view::npos ? input : input.substr(last_part + 1);
    auto said = [&] { return "input " + shown(input) + "\nname  " + shown(name); };
    require(!name.empty() && name.size() <= 128 && name != "." && name != ".." &&
                std::all_of(name.begin(), name.end(), name_letter) && name.front() != '.' && name.back() != '.',
            "a cleaned download name is one plain file name", said);
    require(lower.ends_with(".exe") || lower.ends_with(".msi") || lower.ends_with(".appimage") || lower.ends_with(".deb"),
            "a cleaned download name has an installer ending", said);
    require(subsequence(name, base), "a cleaned download name is made of the input's last path part", said);
    const auto again = talvo::sanitize_installer_name(name);
    require(again && *again == name, "cleaning a cleaned name changes nothing", said);
  } else {
    require(cleaned.error() == "bad installer name" || cleaned.error() == "unsupported installer kind",
            "a refused download name says why", cleaned.error());
  }

  const std::string name = talvo::pelmak::package_name(input);
  std::string rebuilt = name;
  while (rebuilt.size() < input.size()) rebuilt += ".AppImage";
  require(!name.ends_with(".AppImage") && rebuilt == input,
          "a package name is its file name less every trailing .AppImage",
          [&] { return "input " + shown(input) + "\nname  " + shown(name); });
  const std::string version = talvo::pelmak::package_version(input);
  const std::string want = reference_version(input);
  require(version == want, "a package version is the first dotted run of digits",
          [&] { return "input " + shown(input) + "\nours  " + shown(version) + "\nwant  " + shown(want); });

  // Directory entries never hold "/" or NUL.
  if (input.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos && input != "." && input != "..") {
    const auto entry = talvo::pelmak::installed_package(input, "/home/u/Applications");
    const std::string text = entry.dump();  // throws on bytes that are not text
    const std::string location = entry["location"].get<std::string>();
    require(location.starts_with("/home/u/Applications/") && location.find('/', 21) == std::string::npos,
            "an installed entry lies in its folder",
            [&] { return "input " + shown(input) + "\nentry " + text; });
  }
  return 0;
}
