// Child processes: what a child inherits from the shell, and output capture.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>

#include "sys/process.hpp"

namespace {

using talvo::sys::capture_output;

// The calling thread blocks a signal and the process ignores SIGPIPE, as a worker thread or a
// library might leave them, and a descriptor is open without O_CLOEXEC.
class CarelessParent : public ::testing::Test {
 protected:
  void SetUp() override {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &saved_mask_), 0);
    saved_pipe_ = signal(SIGPIPE, SIG_IGN);
    int opened = ::open("/dev/null", O_RDONLY);
    leaked_ = ::fcntl(opened, F_DUPFD, 200);
    ::close(opened);
    ASSERT_GE(leaked_, 200);
  }
  void TearDown() override {
    ::close(leaked_);
    signal(SIGPIPE, saved_pipe_);
    pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
  }
  sigset_t saved_mask_;
  void (*saved_pipe_)(int) = SIG_DFL;
  int leaked_ = -1;
};

TEST_F(CarelessParent, ChildStartsCleanWithOnlyTheStandardDescriptors) {
  auto fds = capture_output("/bin/sh", {"-c", "ls /proc/$$/fd; echo noise >&2"}, {.quiet = true});
  ASSERT_TRUE(fds) << fds.error();
  EXPECT_EQ(*fds, "0\n1\n2\n");

  // cat leaves its signal state alone (a shell would clear the mask itself).
  auto status = capture_output("cat", {"/proc/self/status"}, {.search_path = true});
  ASSERT_TRUE(status) << status.error();
  std::istringstream lines(*status);
  unsigned long long blocked = ~0ull, ignored = ~0ull;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("SigBlk:")) blocked = std::stoull(line.substr(7), nullptr, 16);
    if (line.starts_with("SigIgn:")) ignored = std::stoull(line.substr(7), nullptr, 16);
  }
  EXPECT_EQ(blocked, 0u);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(CaptureOutput, InputIsEmptyAndFailuresAreErrnos) {
  auto read_stdin = capture_output("/bin/sh", {"-c", "cat; echo end"}, {});
  ASSERT_TRUE(read_stdin) << read_stdin.error();
  EXPECT_EQ(*read_stdin, "end\n");

  auto missing = capture_output("no-such-program-anywhere", {}, {.search_path = true});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
}

}  // namespace
