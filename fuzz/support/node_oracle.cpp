/*
 * Starts a node process with its standard input and output on two pipes and exchanges JSON lines
 * with it. The process starts with the first question and is kept for later ones, as are its pipes
 * and any bytes read beyond an answer. Each question is written in full before its answer is read,
 * and any failure aborts the run.
 */
#include "node_oracle.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace talvo::fuzz {
namespace {

[[noreturn]] void oracle_failed(const std::string& why) {
  std::fprintf(stderr, "node oracle: %s\n", why.c_str());
  std::abort();
}

class Child {
 public:
  Child() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) oracle_failed("no pipes");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates on descriptors 0 and 1 lose the close-on-exec flag, so node keeps just these
    // two ends of the pipes.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char node[] = TALVO_FUZZ_NODE, script[] = TALVO_FUZZ_ORACLE;
    char* argv[] = {node, script, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, node, &actions, nullptr, argv, environ) != 0) oracle_failed("node did not start");
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // While the parent still held this write end, a read after node's exit would block instead of
    // reporting the end.
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }

  // Raw reads and writes that go on after EINTR: libFuzzer's timers interrupt the blocking
  // wait on node (its handlers are installed without SA_RESTART).
  nlohmann::json ask(const nlohmann::json& question) {
    // dump() escapes line breaks inside strings, so the added one is the only one and ends the
    // question.
    const std::string line = question.dump() + "\n";
    // A pipe may take part of a line: if 65536 of 70000 bytes go out, the next write sends the
    // remaining 4464.
    for (std::size_t done = 0; done < line.size();) {
      const ssize_t n = ::write(to_, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) oracle_failed("node stopped reading");
      done += static_cast<std::size_t>(n);
    }
    std::string reply;
    for (;;) {
      // Buffered bytes are searched before reading, as a whole answer may already be there. With
      // {"ok":true} and a line break buffered, end is 11 and 12 bytes are taken.
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        reply = pending_.substr(0, end + 1);
        pending_.erase(0, end + 1);
        break;
      }
      char buf[65536];
      const ssize_t n = ::read(from_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) oracle_failed("node ended");
      pending_.append(buf, static_cast<std::size_t>(n));
    }
    auto answer = nlohmann::json::parse(reply, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) oracle_failed("unreadable answer: " + reply);
    if (answer.contains("error")) oracle_failed(answer["error"].dump() + " for " + line);
    return answer;
  }

 private:
  int to_ = -1;
  int from_ = -1;
  std::string pending_;  // read past the last answer
};

}  // namespace

nlohmann::json ask_node(const nlohmann::json& question) {
  static Child child;
  return child.ask(question);
}

}  // namespace talvo::fuzz
