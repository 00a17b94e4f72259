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
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char node[] = TALVO_FUZZ_NODE, script[] = TALVO_FUZZ_ORACLE;
    char* argv[] = {node, script, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, node, &actions, nullptr, argv, environ) != 0) oracle_failed("node did not start");
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }

  // Raw reads and writes that go on after a signal: libFuzzer's timeout alarm interrupts them.
  nlohmann::json ask(const nlohmann::json& question) {
    const std::string line = question.dump() + "\n";
    for (std::size_t sent = 0; sent < line.size();) {
      const ssize_t n = write(to_, line.data() + sent, line.size() - sent);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) oracle_failed("node stopped reading");
      sent += static_cast<std::size_t>(n);
    }
    std::size_t end;
    while ((end = pending_.find('\n')) == std::string::npos) {
      char chunk[65536];
      const ssize_t n = read(from_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) oracle_failed("node ended");
      pending_.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string reply = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    auto answer = nlohmann::json::parse(reply, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) oracle_failed("unreadable answer: " + reply);
    if (answer.contains("error")) oracle_failed(answer["error"].dump() + " for " + line);
    return answer;
  }

 private:
  int to_ = -1;
  int from_ = -1;
  std::string pending_;
};

}  // namespace

nlohmann::json ask_node(const nlohmann::json& question) {
  static Child child;
  return child.ask(question);
}

}  // namespace talvo::fuzz
