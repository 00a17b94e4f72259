#pragma once
// Child processes with fixed argument lists (never a shell) and the system's error texts.
// Every child starts with none of the shell's descriptors beyond the standard three, no
// blocked signals and default SIGPIPE, whatever the calling thread had.
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace talvo::sys {

// "No such file or directory (os error 2)": the system's description and the error number.
std::string os_error_text(int errnum);
// "No such file or directory": the description alone.
std::string os_error_description(int errnum);

struct ChildOptions {
  // Look a program name without "/" up on PATH (as the shell would, but with no shell).
  bool search_path = false;
  // Standard output and standard error to /dev/null (for capture_output: standard error).
  bool quiet = false;
  // The child's whole environment as NAME=value entries; absent: the shell's own.
  std::optional<std::vector<std::string>> environment;
};

// Each starts `program` with argv[0] = program and the given arguments, and fails with the
// errno of a start that failed (the executable missing or not runnable included).

// The child's pid; standard input is inherited. Someone must wait for it.
std::expected<pid_t, int> spawn_child(const std::string& program, const std::vector<std::string>& args,
                                      const ChildOptions& options);
// Waits for the child: its exit code, -1 when a signal ended it; the errno if waiting failed.
std::expected<int, int> wait_child(pid_t pid);

// Not waited for: the exit status is collected on a background thread, so no zombie stays.
// Standard input is inherited.
std::expected<void, int> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                        const ChildOptions& options);

// spawn_child, then wait_child.
std::expected<int, int> run_child(const std::string& program, const std::vector<std::string>& args,
                                  const ChildOptions& options);

// Waits for the child with standard input from /dev/null and answers all it wrote to standard
// output as text (lossy_utf8); its exit status is not looked at. The errno of a failed read or
// wait.
std::expected<std::string, int> capture_output(const std::string& program, const std::vector<std::string>& args,
                                               const ChildOptions& options);

}  // namespace talvo::sys
