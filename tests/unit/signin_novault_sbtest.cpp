// Without a usable Secret Service every store use answers "no-vault" (and the state reads as
// signed out) instead of hanging. Each case runs this binary again as a fresh process (libsecret
// and GDBus keep their connection for the process's life) in an environment that lacks the
// service in one way.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "credential_store.hpp"
#include "signin/commands.hpp"
#include "signin/oneshot.hpp"
#include "signin_context.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

// run_helper copies this environment and changes the copy, so one case cannot affect the next;
// BareBus passes it to dbus-daemon as it is.
extern char** environ;

namespace ss = talvo::shared_signin;
namespace sg = talvo::signin;
namespace fs = std::filesystem;
namespace test = talvo::test;
using nlohmann::json;
using std::string;

namespace {

// Must match the store's timeout text exactly: expect_no_vault checks that it is absent,
// PromptNobodyAnswers that it is the whole answer.
const string kStoreTimeout = "the credential store did not answer in time";

// Helper modes: each prints what the shell would show for it.
[[maybe_unused]] const bool helper_ran = [] {
  // Runs while the binary's globals are initialised, before main and so before the tests. Without
  // the variable it returns false and the tests run as usual; with it the process does one job and
  // ends here, so a child never starts tests or further children.
  const char* mode = std::getenv("SIGNIN_NOVAULT_HELPER");
  if (!mode) return false;
  const string m(mode);
  int rc = 0;
  if (m == "state") {
    rc = sg::run_signin_state_mode();
  } else if (m == "signout") {
    rc = sg::run_signout_mode();
  } else if (m == "mint" || m == "forget") {
    auto r = m == "mint" ? sg::mint(ss::make_context(), "access") : sg::forget(ss::make_context());
    std::printf("%s", r ? r->dump().c_str() : r.error().c_str());
  } else if (m == "store") {
    // Goes to the store directly, so the output carries the store's own error text, which mint and
    // forget reduce to "no-vault".
    auto r = ss::store_record(ss::make_context().store, {1, "u1", "rt1-0123456789abcdef", 1});
    std::printf("%s", r ? "stored" : r.error().c_str());
  }
  // _Exit need not flush stdio, so without these two calls output sent to a file could be lost.
  // For mint, forget and store rc is still 0, and the caller has to judge them by their output.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(rc);
}();

struct Outcome {
  // Stays -1 if the child did not start or was ended by a signal.
  int status = -1;
  string out, err;
  double seconds = 0;
};

// Runs this binary in `mode` with the environment changed by `env` (nullopt: removed).
Outcome run_helper(const string& mode, const std::map<string, std::optional<string>>& env, const fs::path& scratch) {
  std::map<string, string> vars;
  for (char** e = environ; *e; ++e) {
    string s(*e);
    auto eq = s.find('=');
    vars[s.substr(0, eq)] = s.substr(eq + 1);
  }
  vars["SIGNIN_NOVAULT_HELPER"] = mode;
  for (const auto& [k, v] : env) {
    if (v)
      vars[k] = *v;
    else
      vars.erase(k);
  }
  std::vector<string> text;
  for (const auto& [k, v] : vars) text.push_back(k + "=" + v);
  // Pointers are taken once text is complete: a later push_back could move the strings and leave
  // these dangling. text must also outlive the spawn call.
  std::vector<char*> envp;
  for (auto& s : text) envp.push_back(s.data());
  envp.push_back(nullptr);

  const fs::path out = scratch / "out", err = scratch / "err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // O_TRUNC matters because the helpers of a test run one after another with the same two files; a
  // shorter output would otherwise keep the tail of the one before.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  Outcome run;
  pid_t pid = -1;
  const auto start = std::chrono::steady_clock::now();
  if (posix_spawn(&pid, self, &fa, nullptr, argv, envp.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&fa);
  run.out = test::read_file(out);
  run.err = test::read_file(err);
  return run;
}

// A session bus of our own on which nothing provides or can start the Secret Service.
class BareBus {
 public:
  explicit BareBus(const fs::path& dir) {
    const fs::path conf = dir / "bare-bus.conf";
    // The configuration names no service directory, so the bus can start nothing, even on a
    // machine with a keyring installed. The stream is a temporary that closes at the end of this
    // statement, so the file is written out before the daemon reads it.
    std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir="
                        << dir.string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                           "</policy></busconfig>\n";
    int fds[2];
    // If this fails, address_ stays empty and pid_ stays -1, which the test's ASSERT on the
    // address catches.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    string conf_arg = "--config-file=" + conf.string();
    // --nofork keeps pid_ the daemon's own, so the destructor can stop and reap it.
    char prog[] = "dbus-daemon", nofork[] = "--nofork", print[] = "--print-address=1";
    char* argv[] = {prog, nofork, print, conf_arg.data(), nullptr};
    if (posix_spawnp(&pid_, prog, &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    // The daemon prints its address once it listens, so the constructor returns with a usable bus.
    // The parent's write end is closed by now: if the daemon is missing or dies, read meets the
    // end of the pipe and the loop stops instead of hanging.
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(fds[0]);
  }
  ~BareBus() {
    // kill with -1 would signal every process this user may signal, so a daemon that never started
    // must be skipped.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  string address_;
};

// Whether the session bus has, or can start, the Secret Service.
bool secret_service_reachable() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  bool found = false;
  // The first list holds names now on the bus, the second those it could start; either is enough.
  // A call that fails or takes over 2000 ms is passed over, so two failures read as not reachable.
  for (const char* method : {"ListNames", "ListActivatableNames"}) {
    GVariant* names = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, nullptr, G_VARIANT_TYPE("(as)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!names) continue;
    GVariantIter* it = nullptr;
    const char* name = nullptr;
    g_variant_get(names, "(as)", &it);
    while (g_variant_iter_loop(it, "&s", &name))
      if (string(name) == "org.freedesktop.secrets") found = true;
    g_variant_iter_free(it);
    g_variant_unref(names);
  }
  g_object_unref(bus);
  return found;
}

}  // namespace

class NoVault : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = test::make_temp_dir("/tmp/signin-novault-XXXXXX");
    ASSERT_FALSE(scratch_.empty());
    test::reset();
    // Good replies from the platform, so that "no-vault" from mint cannot be laid on a refused or
    // malformed answer.
    test::script("/api/sso/ticket", json::array({test::ok({{"ticket", "tk-0123456789abcdef"}})}));
    const json session = {{"user", {{"id", "u1"}}}, {"token", "t"}, {"refreshToken", "rt1-0123456789abcdef"}};
    test::script("/api/sso/client-session", json::array({test::ok(session)}));
  }
  void TearDown() override { fs::remove_all(scratch_); }

  // What the shell shows without a Secret Service, in the environment `env`.
  void expect_no_vault(const string& name, const std::map<string, std::optional<string>>& env) {
    auto e = env;
    e["TALVO_SIGNIN_DIR"] = (scratch_ / "signin").string();
    Outcome state = run_helper("state", e, scratch_);
    EXPECT_EQ(state.status, 0) << name;
    EXPECT_EQ(state.out, "shared sign-in: signed out\n") << name;
    EXPECT_EQ(state.err, "") << name;

    Outcome signout = run_helper("signout", e, scratch_);
    EXPECT_EQ(signout.status, 2) << name;
    EXPECT_EQ(signout.out, "") << name;
    EXPECT_EQ(signout.err, "shared sign-in: sign-out failed (no-vault)\n") << name;

    Outcome mint = run_helper("mint", e, scratch_);
    EXPECT_EQ(mint.out, "no-vault") << name;
    EXPECT_EQ(mint.err, "[talvo-signin] mint: no-vault\n") << name;

    Outcome forget = run_helper("forget", e, scratch_);
    EXPECT_EQ(forget.out, "no-vault") << name;
    EXPECT_EQ(forget.err, "[talvo-signin] forget: no-vault\n") << name;

    // The store fails by itself here, well before the call's time limit.
    Outcome store = run_helper("store", e, scratch_);
    // The error text depends on what is lacking, so just the two wrong outcomes are ruled out.
    EXPECT_NE(store.out, "stored") << name;
    EXPECT_EQ(store.out.find(kStoreTimeout), string::npos) << name << ": " << store.out;
    std::printf("%s: state %.3f s, sign-out %.3f s, mint %.3f s, store %.3f s (%s)\n", name.c_str(), state.seconds,
                signout.seconds, mint.seconds, store.seconds, store.out.c_str());
  }

  fs::path scratch_;
};

TEST_F(NoVault, NoBus) {
  // An address with no socket behind it, rather than no address at all, since GLib would then try
  // to start a bus.
  expect_no_vault("no bus", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (scratch_ / "no-bus").string()}});
}

TEST_F(NoVault, BusWithoutSecretService) {
  // Lives until the end of the test body, so the daemon is stopped before TearDown removes its
  // socket and configuration.
  BareBus bus(scratch_);
  ASSERT_FALSE(bus.address().empty());
  expect_no_vault("bus without secrets service", {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
}

TEST_F(NoVault, ThisSandbox) {
  if (secret_service_reachable()) GTEST_SKIP() << "the sandbox has a keyring (run.sh --no-keyring / --no-bus)";
  expect_no_vault("sandbox as given", {});
}

TEST_F(NoVault, PromptNobodyAnswers) {
  // No bus address but a display: GLib starts a session bus for the display, which starts
  // gnome-keyring, which asks on screen for a password for the first keyring.
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  const fs::path home = scratch_ / "home", runtime = scratch_ / "runtime";
  fs::create_directories(home);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const std::map<string, std::optional<string>> env = {
      {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
      {"HOME", home.string()},
      {"XDG_DATA_HOME", (home / "data").string()},
      {"XDG_CONFIG_HOME", (home / "config").string()},
      {"XDG_CACHE_HOME", (home / "cache").string()},
      {"XDG_RUNTIME_DIR", runtime.string()},
      {"TALVO_SIGNIN_DIR", (scratch_ / "signin").string()},
  };
  Outcome store = run_helper("store", env, scratch_);
  // Unlike in the other cases the service is there but waits for a person, so the time limit is
  // what ends the call.
  EXPECT_EQ(store.out, kStoreTimeout) << store.err;
  Outcome mint = run_helper("mint", env, scratch_);
  EXPECT_EQ(mint.out, "no-vault");
  EXPECT_EQ(mint.err, "[talvo-signin] mint: no-vault\n");
  Outcome state = run_helper("state", env, scratch_);
  EXPECT_EQ(state.out, "shared sign-in: signed out\n");
  std::printf("prompt: store %.3f s, mint %.3f s, state %.3f s\n", store.seconds, mint.seconds, state.seconds);
}
