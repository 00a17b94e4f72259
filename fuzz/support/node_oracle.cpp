#include "node_oracle.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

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
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    if (!to_ || !from_) oracle_failed("no streams");
  }

  nlohmann::json ask(const nlohmann::json& question) {
    const std::string line = question.dump() + "\n";
    if (std::fwrite(line.data(), 1, line.size(), to_) != line.size() || std::fflush(to_) != 0)
      oracle_failed("node stopped reading");
    char* text = nullptr;
    std::size_t capacity = 0;
    const ssize_t n = getline(&text, &capacity, from_);
    std::string reply = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
    std::free(text);
    if (n <= 0) oracle_failed("node ended");
    auto answer = nlohmann::json::parse(reply, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) oracle_failed("unreadable answer: " + reply);
    if (answer.contains("error")) oracle_failed(answer["error"].dump() + " for " + line);
    return answer;
  }

 private:
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

}  // namespace

nlohmann::json ask_node(const nlohmann::json& question) {
  static Child child;
  return child.ask(question);
}

}  // namespace talvo::fuzz
