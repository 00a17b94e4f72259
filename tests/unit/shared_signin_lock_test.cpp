/*
 * Tests the device lock, a file whose presence means held, both inside one process and between
 * real processes. The same binary is started again as a helper that holds the lock, contends for
 * it or updates a counter under it, steered by environment variables and talking to the test
 * through pipes. A "ready" line tells the test how far a helper has come, and closing its input
 * lets it go on. Lock age is set through file times instead of waiting, since a lock older than 20
 * s may be taken over.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_lock.hpp"
#include "signin_context.hpp"
#include "signout_mark.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace ss = talvo::shared_signin;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// This test binary doubles as the other shells: started with SIGNIN_LOCK_HELPER set, it plays one
// of them and exits before any test runs.
namespace {

int helper_hold(const fs::path& dir) {
  auto lock = ss::acquire_device_lock(dir, 10s);
  if (!lock) return 3;
  std::puts("ready");
  // Output to a pipe is buffered; without the flush the test would wait in read_line while this
  // process waits for its input to close.
  std::fflush(stdout);
  char c;
  // read returns 0 once the last write end of the pipe is closed. Returning then drops the lock,
  // which removes its file.
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}

// Signs out `rounds` times in a row, each under the lock, proving nobody else is inside.
int helper_contend(const fs::path& dir, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    auto lock = ss::acquire_device_lock(dir, 20s);
    if (!lock) return 3;
    // O_EXCL makes the open fail if the file exists, so a second process inside the lock is caught
    // here. The file is unlinked before the lock goes out of scope at the end of the round; the
    // other order would report false overlaps.
    int inside = ::open((dir / "inside").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    if (inside < 0) {
      std::puts("overlap");
      return 4;
    }
    ::close(inside);
    std::printf("%lld\n", static_cast<long long>(ss::write_mark(dir)));
    ::unlink((dir / "inside").c_str());
  }
  std::fflush(stdout);
  return 0;
}

// Once its standard input closes, adds one to the counter file, a read-modify-write under the
// lock with the sign-in wait; prints its wait in milliseconds.
int helper_bump(const fs::path& dir) {
  // Reported before the lock is tried, so the test can wait until every helper is up and then let
  // them all go together.
  std::puts("ready");
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  const auto start = Clock::now();
  auto lock = ss::acquire_device_lock(dir, ss::kLockWait);
  // Printed even if the lock was not obtained, because the test reads this line before it looks at
  // the exit status.
  std::printf("%lld\n", static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
  if (!lock) return 3;
  const long long count = std::atoll(talvo::test::read_file(dir / "counter").c_str());
  std::this_thread::sleep_for(2ms);  // long enough for a second holder to read the same count
  std::ofstream(dir / "counter") << count + 1;
  return 0;
}

// Initialized before main, so a helper never reaches the test runner. In a normal run the variable
// is unset and this just yields false.
[[maybe_unused]] const bool helper_ran = [] {
  const char* mode = std::getenv("SIGNIN_LOCK_HELPER");
  if (!mode) return false;
  const fs::path dir = std::getenv("SIGNIN_LOCK_DIR");
  std::string m(mode);
  // "contend:" is 8 characters long, so "contend:40" leaves "40" and gives 40 rounds.
  int rc = m == "hold"   ? helper_hold(dir)
           : m == "bump" ? helper_bump(dir)
                         : helper_contend(dir, std::atoi(m.c_str() + 8));  // "contend:N"
  // _Exit does not flush stdio, so text still buffered, such as the wait printed by helper_bump,
  // would be lost without this.
  std::fflush(stdout);
  std::_Exit(rc);
}();

// A helper process with a pipe to its standard input and one from its standard output.
class Helper {
 public:
  Helper(const std::string& mode, const fs::path& dir) {
    int in[2], out[2];
    // Close-on-exec keeps helpers started later from inheriting these ends. A stray copy of a
    // write end would keep an earlier helper from seeing its input close. The copies dup2 puts on
    // 0 and 1 stay open across the exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back("SIGNIN_LOCK_HELPER=" + mode);
    env_text.push_back("SIGNIN_LOCK_DIR=" + dir.string());
    std::vector<char*> envp;
    // Pointers are taken only after the last push_back, since a growing vector moves its strings
    // and would leave them dangling.
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    if (posix_spawn(&pid_, self, &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
    // The child has its own copies, so the parent gives up its child-side ends here; if it kept
    // out[1], read_all would never reach the end of the output.
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Helper() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    // finish and kill_now set pid_ to -1 once the child is reaped, so it is not signalled or
    // waited for twice.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Reads byte by byte so that nothing after the newline is consumed; the next call gets the next
  // line. At the end of the output it returns what it has, possibly nothing.
  std::string read_line() {
    std::string line;
    char c;
    while (::read(from_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Blocks until the helper has closed its output, normally by exiting.
  std::string read_all() {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(from_, buf, sizeof buf)) > 0;) text.append(buf, n);
    return text;
  }
  void close_input() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
  }
  // Closes its standard input and waits for its exit status.
  int finish() {
    // Must come before the wait: a "hold" helper exits only when its input closes.
    close_input();
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // SIGKILL leaves no chance to run destructors, so a held lock file stays behind. Call it only
  // for a running helper, as kill with pid -1 addresses every process it may signal.
  void kill_now() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

using talvo::test::read_file;

}  // namespace

class DeviceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = talvo::test::make_temp_dir("/tmp/signin-lock-XXXXXX");
    ASSERT_FALSE(root_.empty());
    // Only named here, not created: taking the lock has to make the directory, with access for the
    // owner alone.
    dir_ = root_ / "talvo-signin-test";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path lock_file() const { return dir_ / "device.lock"; }
  fs::path root_, dir_;
};

TEST_F(DeviceLockTest, TakesAndReleases) {
  {
    auto lock = ss::acquire_device_lock(dir_, 3s);
    ASSERT_TRUE(lock) << lock.error().text;
    EXPECT_EQ(read_file(lock_file()), std::to_string(::getpid()) + "\n");
    EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms::owner_all);
    ss::DeviceLock moved = std::move(*lock);
    lock->release();  // the moved-from lock no longer owns the file
    EXPECT_TRUE(fs::exists(lock_file()));
    moved.release();
    EXPECT_FALSE(fs::exists(lock_file()));
    // somebody else's lock now: releasing again must not remove it
    std::ofstream(lock_file()) << "1\n";
    moved.release();
    EXPECT_TRUE(fs::exists(lock_file()));
    fs::remove(lock_file());
  }
  {
    auto lock = ss::acquire_device_lock(dir_, 0s);
    ASSERT_TRUE(lock);
  }
  EXPECT_FALSE(fs::exists(lock_file())) << "dropping the lock removes its file";
}

// Sets access and modification time back by the given age. A failed ASSERT returns only from this
// function, so the calling test would carry on.
void age_file(const fs::path& file, std::chrono::seconds age) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct timespec times[2] = {now, now};
  times[0].tv_sec -= age.count();
  times[1].tv_sec -= age.count();
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST_F(DeviceLockTest, ReleaseAfterATakeoverLeavesTheNewHoldersLock) {
  auto first = ss::acquire_device_lock(dir_, 0s);
  ASSERT_TRUE(first);
  age_file(lock_file(), 21s);  // the first holder took too long
  // Both locks belong to this process, so their files hold the same pid. The late release must
  // therefore tell them apart by something other than the text.
  auto second = ss::acquire_device_lock(dir_, 0s);
  ASSERT_TRUE(second) << "a stale lock is taken over";
  first->release();
  EXPECT_TRUE(fs::exists(lock_file())) << "the late release must not remove the new holder's lock";
  EXPECT_FALSE(ss::acquire_device_lock(dir_, 0s)) << "the lock is still held";
  second->release();
  EXPECT_FALSE(fs::exists(lock_file()));
}

TEST_F(DeviceLockTest, AStaleLockThatCannotBeRemovedEndsInBusy) {
  fs::create_directories(lock_file() / "inside");  // unlink fails on a directory
  // Done last, because creating "inside" renews the directory's modification time.
  age_file(lock_file(), 60s);
  auto start = Clock::now();
  auto lock = ss::acquire_device_lock(dir_, 300ms);
  ASSERT_FALSE(lock);
  EXPECT_TRUE(lock.error().busy);
  EXPECT_LT(seconds_since(start), 2.0) << "the wait still ends";
}

TEST_F(DeviceLockTest, SystemErrorIsNotBusy) {
  std::ofstream(root_ / "file") << "x";
  auto lock = ss::acquire_device_lock(root_ / "file" / "dir", 3s);
  ASSERT_FALSE(lock);
  EXPECT_FALSE(lock.error().busy);
  EXPECT_NE(lock.error().text.find("Not a directory"), std::string::npos) << lock.error().text;
}

TEST_F(DeviceLockTest, LiveHolderMakesOthersBusy) {
  Helper holder("hold", dir_);
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.read_line(), "ready");

  auto start = Clock::now();
  auto lock = ss::acquire_device_lock(dir_, 3s);
  const double waited = seconds_since(start);
  ASSERT_FALSE(lock);
  EXPECT_TRUE(lock.error().busy);
  EXPECT_EQ(lock.error().text, "busy");
  // The lower bound shows that the whole wait was used, the upper one that it ended soon after.
  EXPECT_GE(waited, 3.0);
  EXPECT_LT(waited, 3.5);

  EXPECT_EQ(holder.finish(), 0);
  EXPECT_FALSE(fs::exists(lock_file()));
  EXPECT_TRUE(ss::acquire_device_lock(dir_, 0s));
}

TEST_F(DeviceLockTest, LockOfADeadHolder) {
  // The holder dies without releasing; its file stays until it is older than 20 s.
  struct Case {
    std::chrono::seconds age;
    bool taken;
  } cases[] = {{21s, true}, {5s, false}};
  for (const auto& c : cases) {
    Helper holder("hold", dir_);
    ASSERT_EQ(holder.read_line(), "ready");
    holder.kill_now();
    ASSERT_TRUE(fs::exists(lock_file()));
    age_file(lock_file(), c.age);

    auto start = Clock::now();
    auto lock = ss::acquire_device_lock(dir_, 3s);
    const double waited = seconds_since(start);
    ASSERT_EQ(lock.has_value(), c.taken) << c.age.count();
    if (c.taken) {
      EXPECT_LT(waited, 0.5) << "a stale lock is taken over at once";
      EXPECT_EQ(read_file(lock_file()), std::to_string(::getpid()) + "\n");
    } else {
      EXPECT_TRUE(lock.error().busy);
      EXPECT_GE(waited, 3.0);
      EXPECT_LT(waited, 3.5);
      fs::remove(lock_file());
    }
  }
}

TEST_F(DeviceLockTest, ContendingShellsTakeTurnsAndMarksIncrease) {
  constexpr int kShells = 6, kRounds = 40;
  std::vector<std::unique_ptr<Helper>> shells;
  for (int i = 0; i < kShells; ++i) shells.push_back(std::make_unique<Helper>("contend:" + std::to_string(kRounds), dir_));

  std::set<long long> all;
  long long newest = 0;
  for (auto& shell : shells) {
    std::istringstream lines(shell->read_all());
    long long previous = -1;
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
      // Checked first, as stoll would throw on this word.
      ASSERT_NE(line, "overlap") << "two shells held the lock at once";
      long long mark = std::stoll(line);
      EXPECT_GT(mark, previous);
      previous = mark;
      all.insert(mark);
      newest = std::max(newest, mark);
      ++count;
    }
    EXPECT_EQ(count, kRounds);
    EXPECT_EQ(shell->finish(), 0);
  }
  // Marks increase within each shell, and the set shows that none repeats between shells: 6 * 40
  // must give 240 different values, even for writes in the same millisecond.
  EXPECT_EQ(all.size(), std::size_t(kShells * kRounds)) << "every sign-out wrote a mark of its own";
  EXPECT_EQ(ss::read_mark(dir_), newest);
  EXPECT_FALSE(fs::exists(lock_file()));
}

TEST_F(DeviceLockTest, AStaleLockIsLeftAloneWhileAnotherShellTakesItOver) {
  // The flock on the directory is what a shell holds while it takes a stale lock over.
  talvo::test::write_file(lock_file(), "1\n");
  age_file(lock_file(), 30s);
  int guard = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(guard, 0);
  // flock belongs to the open file description, so this blocks the attempt below although both run
  // in one process.
  ASSERT_EQ(::flock(guard, LOCK_EX), 0);
  auto start = Clock::now();
  auto lock = ss::acquire_device_lock(dir_, 300ms);
  const double waited = seconds_since(start);
  ::close(guard);
  ASSERT_FALSE(lock);
  EXPECT_TRUE(lock.error().busy);
  EXPECT_GE(waited, 0.3);
  EXPECT_LT(waited, 1.0);
  EXPECT_EQ(read_file(lock_file()), "1\n") << "the stale lock stays while the other shell is at it";
  EXPECT_TRUE(ss::acquire_device_lock(dir_, 0s)) << "and is taken over at once afterwards";
}

// Shells started together that all find one stale lock: only one of them may take it over, or
// two hold the lock at once and an update made under it is lost.
TEST_F(DeviceLockTest, ShellsMeetingOneStaleLockLoseNoUpdate) {
  constexpr int kTrials = 3, kShells = 20;
  for (int trial = 0; trial < kTrials; ++trial) {
    talvo::test::write_file(lock_file(), "1\n");
    age_file(lock_file(), 30s);
    talvo::test::write_file(dir_ / "counter", "0");
    std::vector<std::unique_ptr<Helper>> shells;
    for (int i = 0; i < kShells; ++i) shells.push_back(std::make_unique<Helper>("bump", dir_));
    for (auto& shell : shells) ASSERT_EQ(shell->read_line(), "ready");
    for (auto& shell : shells) shell->close_input();  // all go at once

    std::chrono::milliseconds longest{0};
    for (auto& shell : shells) {
      longest = std::max(longest, std::chrono::milliseconds(std::stoll(shell->read_line())));
      EXPECT_EQ(shell->finish(), 0) << "a shell did not get the lock within the wait";
    }
    EXPECT_LT(longest, ss::kLockWait + 500ms) << "longest wait " << longest.count() << " ms";
    // Two holders reading the same count would both write the same next value, and the total would
    // end below 20.
    EXPECT_EQ(read_file(dir_ / "counter"), std::to_string(kShells)) << "trial " << trial;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"counter"}) << "the take-over leaves nothing behind";
  }
}
