#pragma once
// Small operating-system helpers shared by the download, update and package commands.
#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::pelmak {

// "No such file or directory (os error 2)": the system's description and the error number.
std::string os_error_text(int errnum);

// The bytes as text, every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool valid_utf8(std::string_view bytes);

std::string ascii_lower(std::string_view text);
// `text` ends with `suffix` (an ASCII lower-case literal), ignoring ASCII case.
bool ends_with_nocase(std::string_view text, std::string_view suffix);

struct ChildOptions {
  // Look a program name without "/" up on PATH (as the shell would, but with no shell).
  bool search_path = false;
  // Standard output and standard error to /dev/null; standard input is always inherited.
  bool quiet = false;
};

// Starts `program` with argv[0] = program and the given arguments; the pid, or the errno
// of a failed start (the executable missing or not runnable included).
std::expected<pid_t, int> spawn_child(const std::string& program, const std::vector<std::string>& args,
                                      ChildOptions options);

// Waits for the child: its exit code, -1 when a signal ended it; the errno if waiting failed.
std::expected<int, int> wait_child(pid_t pid);

// Collects the child's exit status on a background thread, so a child that nobody waits
// for does not stay behind as a zombie.
void reap_in_background(pid_t pid);

}  // namespace talvo::pelmak
