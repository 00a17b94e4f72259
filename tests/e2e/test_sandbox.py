"""The e2e sandbox itself: test server, TLS with the test CA, keyring, display and window
manager, recording stand-ins, and run.sh's own promises (exit status, modes, clean-up)."""
import contextlib
import fcntl
import io
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import unittest

import e2elib
from e2elib import fetch, url

RUN_SH = os.path.join(os.path.dirname(os.path.abspath(e2elib.__file__)), "sandbox", "run.sh")
NAMES = ["app.talvo.test", "accounts.talvo.test", "x.talvo.test", "a.b.talvo.test",
         "talvo.test", "evil.test", "other.test"]


def blob_bytes(n):
    return bytes((i * 7 + 3) % 256 for i in range(n))


class ServerTest(e2elib.ShellTest):
    def test_static_files(self):
        page = e2elib.write_page("sub/run-page.html", "<p>run page marker</p>")
        self.assertEqual(page, "https://app.talvo.test/sub/run-page.html")
        cases = [
            # address, status, content type, text in the body
            ("https://app.talvo.test/index.html", 200, "text/html", "talvo e2e test server"),
            ("https://app.talvo.test/", 200, "text/html", "talvo e2e test server"),
            ("https://evil.test:8443/lib.js", 200, "text/javascript", "function attempt"),
            ("http://other.test/index.html", 200, "text/html", "talvo e2e test server"),
            ("https://a.b.talvo.test/sub/run-page.html", 200, "text/html", "run page marker"),
            ("https://x.talvo.test/slow?ms=10&f=sub/run-page.html", 200, "text/html",
             "run page marker"),
            ("https://x.talvo.test/missing.html", 404, None, ""),
            ("https://app.talvo.test/../sandbox/run.sh", 404, None, ""),
            ("https://app.talvo.test/sub/../../e2elib.py", 404, None, ""),
        ]
        for address, status, ctype, text in cases:
            with self.subTest(address):
                r = fetch(address)
                self.assertEqual(r.status, status)
                if ctype:
                    self.assertIn(ctype, r.headers["content-type"])
                self.assertIn(text, r.text())

    def test_tls_is_verified_against_the_test_ca(self):
        ctx = ssl.create_default_context()
        # every test name, and any single label under talvo.test
        for name in NAMES + ["anything.talvo.test"]:
            with self.subTest(name):
                with socket.create_connection(("127.0.0.1", 443), timeout=10) as s:
                    with ctx.wrap_socket(s, server_hostname=name) as t:
                        self.assertEqual(t.version()[:3], "TLS")
        # a name the certificate does not hold
        with self.assertRaises(ssl.SSLCertVerificationError):
            fetch("https://localhost/index.html")
        with self.assertRaises(ssl.SSLCertVerificationError):
            with socket.create_connection(("127.0.0.1", 8443), timeout=10) as s:
                ctx.wrap_socket(s, server_hostname="two.levels.talvo.test.example")

    def test_result_route(self):
        r = fetch("https://accounts.talvo.test/result?tag=t1", "POST", '{"a": [1, "x"]}',
                  {"Origin": "https://app.talvo.test"})
        self.assertEqual((r.status, r.headers["access-control-allow-origin"]), (200, "*"))
        self.assertEqual(e2elib.wait_result("t1", timeout=5),
                         {"host": "accounts.talvo.test", "origin": "https://app.talvo.test",
                          "body": {"a": [1, "x"]}})
        fetch("https://app.talvo.test:8443/result?tag=t2", "POST", "not json")
        self.assertEqual(e2elib.wait_result("t2", timeout=5),
                         {"host": "app.talvo.test:8443", "origin": None, "body": "not json"})
        # a new post replaces the old record
        fetch("https://app.talvo.test/result?tag=t2", "POST", "[]")
        self.assertEqual(e2elib.wait_result("t2", timeout=5)["body"], [])
        for bad in ["", ".hidden", "a/b", "..%2Fx"]:
            with self.subTest(tag=bad):
                self.assertEqual(fetch(url("result?tag=" + bad), "POST", "{}").status, 400)
        self.assertEqual(sorted(os.listdir(os.environ["E2E_RESULTS"])), ["t1.json", "t2.json"])
        e2elib.clear_result("t1")
        with self.assertRaises(AssertionError):
            e2elib.wait_result("t1", timeout=0.2)
        self.assertIsNone(e2elib.wait_result("t1", timeout=0.2, missing_ok=True))

    def test_scripted_answers_and_records(self):
        e2elib.script("/api/sso/ticket",
                      {"status": 201, "json": {"ticket": "T1"}, "headers": {"X-Extra": "yes"}},
                      {"status": 500, "body": "boom"})
        e2elib.script("/custom", {"status": 200, "body": "custom"}, method="GET")
        calls = [
            # method, address, body, expected status, expected body
            ("POST", "https://app.talvo.test/api/sso/ticket?a=1&b=x", '{"n": 1}', 201,
             '{"ticket": "T1"}'),
            ("POST", "https://app.talvo.test/api/sso/ticket", "second", 500, "boom"),
            ("POST", "https://app.talvo.test/api/sso/ticket", "", 500, "boom"),
            ("GET", "https://app.talvo.test/api/sso/ticket", None, 404, "not scripted\n"),
            ("GET", "http://x.talvo.test/custom?q", None, 200, "custom"),
            ("POST", "https://app.talvo.test/custom", "x", 405, "GET only\n"),
            ("GET", "https://app.talvo.test/api/other", None, 404, "not scripted\n"),
        ]
        for method, address, body, status, text in calls:
            with self.subTest(method=method, address=address):
                r = fetch(address, method, body, {"X-Test": "t"})
                self.assertEqual((r.status, r.text()), (status, text))
        first = fetch(url("api/sso/ticket"), "GET")
        self.assertNotIn("x-extra", first.headers)

        got = e2elib.received("/api/sso/ticket")
        self.assertEqual([(g["method"], g["query"], g["body"]) for g in got],
                         [("POST", "a=1&b=x", '{"n": 1}'), ("POST", "", "second"),
                          ("POST", "", ""), ("GET", "", ""), ("GET", "", "")])
        self.assertEqual(got[0]["path"], "/api/sso/ticket")
        self.assertEqual(got[0]["headers"]["x-test"], "t")
        self.assertEqual(got[0]["headers"]["host"], "app.talvo.test")
        self.assertEqual([(g["method"], g["query"]) for g in e2elib.received("/custom")],
                         [("GET", "q"), ("POST", "")])
        self.assertEqual(len(e2elib.received("/api/other")), 1)

        e2elib.reset()
        self.assertEqual(e2elib.received("/api/sso/ticket"), [])
        self.assertEqual(fetch(url("api/sso/ticket"), "POST", "").status, 404)
        self.assertEqual(fetch(url("custom")).status, 404)

    def test_scripted_headers_and_delay(self):
        e2elib.script("/api/slow", {"status": 200, "json": None, "delay_ms": 300,
                                    "headers": {"Content-Type": "application/x-test",
                                                "Set-Cookie": "a=b"}}, method="PUT")
        t = time.monotonic()
        r = fetch(url("api/slow"), "PUT", "")
        self.assertGreaterEqual(time.monotonic() - t, 0.3)
        self.assertEqual((r.status, r.body), (200, b"null"))
        self.assertEqual(r.headers["content-type"], "application/x-test")
        self.assertEqual(r.headers["set-cookie"], "a=b")

    def test_bad_scripts_are_refused(self):
        bad = [
            {"path": "/api/x", "responses": []},
            {"path": "api/x", "responses": [{"status": 200}]},
            {"path": "/api/x", "responses": [{"status": 99}]},
            {"path": "/api/x", "responses": [{"status": 200, "json": 1, "body": "x"}]},
            {"path": "/__control/reset", "responses": [{"status": 200}]},
        ]
        for script in bad:
            with self.subTest(script=script):
                r = fetch(url("__control/script"), "POST", script)
                self.assertEqual(r.status, 400)
                self.assertIn("bad script", r.json()["error"])

    def test_sso_session_redirects_on_the_same_host(self):
        cases = [
            ("https://accounts.talvo.test/api/sso/session?ticket=T&next=%2Fapp%2Fsports%3Fx%3D1",
             "https://accounts.talvo.test/app/sports?x=1"),
            ("https://app.talvo.test:8443/api/sso/session?ticket=T&next=https%3A%2F%2Fevil.test%2Fa",
             "https://app.talvo.test:8443/a"),
            ("http://app.talvo.test/api/sso/session?ticket=T&next=%2F%2Fevil.test%2Fb",
             "http://app.talvo.test/b"),
            ("https://app.talvo.test/api/sso/session?ticket=T", "https://app.talvo.test/"),
        ]
        for address, location in cases:
            with self.subTest(address):
                r = fetch(address)
                self.assertEqual((r.status, r.headers.get("location")), (302, location))
        got = e2elib.received("/api/sso/session")
        self.assertEqual(len(got), len(cases))
        self.assertEqual(got[0]["query"], "ticket=T&next=%2Fapp%2Fsports%3Fx%3D1")
        # a script takes the place of the built-in answer
        e2elib.script("/api/sso/session", {"status": 403, "body": "no"}, method="GET")
        self.assertEqual(fetch(cases[0][0]).status, 403)

    def test_blob(self):
        big = 3 * 65536 + 1000
        cases = [
            # query, status, Content-Length (None: chunked), size
            ("size=200000", 200, "200000", 200000),
            ("size=200000&cl=0", 200, None, 200000),
            ("size=0", 200, "0", 0),
            ("size=0&cl=0", 200, None, 0),
            ("size=10&status=404", 404, "10", 10),
            ("size=%d&cl=0&chunk_delay_ms=5" % big, 200, None, big),
            ("size=%d&chunk_delay_ms=5&status=206" % big, 206, str(big), big),
        ]
        for query, status, length, size in cases:
            with self.subTest(query):
                r = fetch("https://x.talvo.test/blob?" + query)
                self.assertEqual(r.status, status)
                self.assertEqual(r.headers.get("content-length"), length)
                if length is None:
                    self.assertEqual(r.headers["transfer-encoding"], "chunked")
                self.assertEqual(r.body, blob_bytes(size))
        self.assertEqual(fetch(url("blob?size=-1")).status, 400)


class SystemTest(e2elib.ShellTest):
    def test_private_environment(self):
        run = os.environ["E2E_RUN"]
        self.assertEqual(os.environ["XDG_RUNTIME_DIR"], "/run/user/%d" % os.getuid())
        with open("/proc/self/mountinfo") as f:  # a fresh tmpfs, not the machine's folder
            mounts = [l.split(" - ")[1].split()[0] for l in f if l.split()[4] == os.environ[
                "XDG_RUNTIME_DIR"]]
        self.assertEqual(mounts, ["tmpfs"])
        for name in ["HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                     "XDG_DATA_HOME", "TMPDIR", "E2E_RESULTS", "E2E_WWW_RUN", "E2E_STUBS",
                     "E2E_STUB_LOG_DIR"]:
            with self.subTest(name):
                self.assertTrue(os.environ[name].startswith(run + "/"), os.environ[name])
                self.assertTrue(os.path.isdir(os.environ[name]))
        self.assertEqual(os.stat(os.environ["XDG_RUNTIME_DIR"]).st_mode & 0o777, 0o700)
        for name, value in [("LANG", "C.UTF-8"), ("GDK_BACKEND", "x11"), ("NO_AT_BRIDGE", "1")]:
            self.assertEqual(os.environ.get(name), value)
        for name in ["WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER",
                     "http_proxy", "https_proxy", "WAYLAND_DISPLAY"]:
            self.assertNotIn(name, os.environ)
        self.assertEqual(os.environ["PATH"].split(":")[0], os.environ["E2E_STUBS"])

    def test_network_is_loopback_only(self):
        links = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True,
                               check=True).stdout
        self.assertEqual([l.split(":")[1].strip() for l in links.splitlines()], ["lo"])
        addrs = subprocess.run(["ip", "-o", "-4", "addr"], capture_output=True, text=True,
                               check=True).stdout
        self.assertIn("127.0.0.2/8", addrs)
        for name in NAMES:
            with self.subTest(name):
                # AI_ADDRCONFIG, as WebKit asks
                infos = socket.getaddrinfo(name, 443, socket.AF_INET, socket.SOCK_STREAM, 0,
                                           socket.AI_ADDRCONFIG)
                self.assertEqual({i[4][0] for i in infos}, {"127.0.0.1"})
        with self.assertRaises(socket.gaierror):
            socket.getaddrinfo("app.talvo.ir", 443)

    def test_keyring_stores_and_forgets(self):
        tool = shutil.which("secret-tool")
        self.assertIsNotNone(tool, "secret-tool missing: apt-get install libsecret-tools")
        attrs = ["e2e-service", "sandbox", "e2e-user", "u1"]

        def tool_run(*args, secret=None):
            return subprocess.run([tool, *args], input=secret, capture_output=True, text=True,
                                  timeout=20)

        self.assertEqual(tool_run("store", "--label=e2e", *attrs, secret="s3cr3t").returncode, 0)
        r = tool_run("lookup", *attrs)
        self.assertEqual((r.returncode, r.stdout), (0, "s3cr3t"))
        self.assertEqual(tool_run("clear", *attrs).returncode, 0)
        r = tool_run("lookup", *attrs)
        self.assertEqual((r.returncode, r.stdout), (1, ""))

    def test_display_and_screenshot(self):
        info = subprocess.run(["xdpyinfo"], capture_output=True, text=True, check=True).stdout
        self.assertIn("dimensions:    1920x1080 pixels", info)
        self.assertIn("depth of root window:    24 planes", info)
        shot = e2elib.screenshot("smoke.png")
        self.assertEqual(shot, os.path.join(os.environ["E2E_RUN"], "shots", "smoke.png"))
        size = subprocess.run(["identify", "-format", "%m %wx%h", shot], capture_output=True,
                              text=True, check=True).stdout
        self.assertEqual(size, "PNG 1920x1080")

    def test_window_manager_focuses_and_maximizes(self):
        supported = subprocess.run(["xprop", "-root", "_NET_SUPPORTED"], capture_output=True,
                                   text=True, check=True).stdout
        for atom in ["_NET_ACTIVE_WINDOW", "_NET_WM_STATE_MAXIMIZED_VERT",
                     "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_FULLSCREEN"]:
            self.assertIn(atom, supported)
        procs = [subprocess.Popen(["xmessage", "-name", "e2e-%d" % i, "window %d" % i])
                 for i in (1, 2)]
        try:
            wins = [e2elib.xdotool("search", "--sync", "--name", "^e2e-%d$" % i) for i in (1, 2)]
            for w in wins + wins[:1]:
                e2elib.xdotool("windowactivate", "--sync", w)
                self.assertEqual(e2elib.xdotool("getactivewindow"), w)
            w = wins[0]
            e2elib.set_wm_state(w, "add", "_NET_WM_STATE_MAXIMIZED_VERT",
                                "_NET_WM_STATE_MAXIMIZED_HORZ")
            e2elib.wait_for(lambda: "_NET_WM_STATE_MAXIMIZED_HORZ" in e2elib.wm_state(w))
            geometry = e2elib.xdotool("getwindowgeometry", w)
            width, height = map(int, geometry.split("Geometry: ")[1].split("x"))
            self.assertEqual(width, 1920)
            self.assertGreater(height, 1000)
            e2elib.set_wm_state(w, "add", "_NET_WM_STATE_FULLSCREEN")
            e2elib.wait_for(lambda: "_NET_WM_STATE_FULLSCREEN" in e2elib.wm_state(w))
            e2elib.wait_for(lambda: "Geometry: 1920x1080" in e2elib.xdotool("getwindowgeometry", w))
        finally:
            for p in procs:
                p.kill()
                p.wait()


class StubTest(e2elib.ShellTest):
    def test_stand_ins_record_and_exit(self):
        cwd = tempfile.mkdtemp(dir=os.environ["TMPDIR"])
        cases = [
            # name, arguments, exit status asked for
            ("pkexec", ["apt-get", "install", "-y", "/tmp/p.deb"], None),
            ("systemctl", ["--user", "start", "talvo-remote-desktop.service"], "3"),
            ("spd-say", ["-C"], None),
            ("spd-say", ["-r", "-50", "-l", "fa", "سلام دنیا"], "1"),
            ("xdg-open", ["/tmp/a b.deb"], None),
            ("apt-get", ["install", "-y", "x"], "100"),
        ]
        for name, args, code in cases:
            with self.subTest(name=name, args=args):
                path = shutil.which(name)
                self.assertEqual(path, os.path.join(os.environ["E2E_STUBS"], name))
                before = len(e2elib.stub_calls(name))
                env = dict(os.environ, APPDIR="/opt/engine", WEBKIT_DISABLE_DMABUF_RENDERER="1",
                           E2E_STUB_RECORD_ENV="E2E_ONE E2E_ABSENT", E2E_ONE="1",
                           NOT_RECORDED="x")
                if code:
                    env["E2E_STUB_%s_EXIT" % name.upper().replace("-", "_")] = code
                r = subprocess.run([path, *args], cwd=cwd, env=env, timeout=20)
                self.assertEqual(r.returncode, int(code or 0))
                calls = e2elib.stub_calls(name)
                self.assertEqual(len(calls), before + 1)
                self.assertEqual(calls[-1], {
                    "argv": [name, *args], "cwd": cwd,
                    "env": {"APPDIR": "/opt/engine", "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
                            "PATH": os.environ["PATH"], "HOME": os.environ["HOME"],
                            "E2E_ONE": "1"}})
        # the shell looks for speech with `which spd-say`
        self.assertEqual(subprocess.run(["which", "spd-say"], capture_output=True).returncode, 0)
        e2elib.clear_stub_calls()
        self.assertEqual(e2elib.stub_calls("spd-say"), [])


class ShellTestBaseTest(unittest.TestCase):
    """ShellTest's tearDown: screenshot on failure only, every shell stopped and reaped."""

    def test_teardown(self):
        procs = []

        class Inner(e2elib.ShellTest):
            def run_shell(self):
                procs.append(self.start_shell("3600"))

            def test_passes(self):
                self.run_shell()

            def test_fails(self):
                self.run_shell()
                self.fail("on purpose")

            def test_subtest_fails(self):
                self.run_shell()
                with self.subTest("inner"):
                    self.fail("on purpose")

        saved = os.environ.get("TALVO_BIN")
        os.environ["TALVO_BIN"] = shutil.which("sleep")
        try:
            suite = unittest.defaultTestLoader.loadTestsFromTestCase(Inner)
            result = unittest.TestResult()
            with contextlib.redirect_stderr(io.StringIO()) as said:
                suite.run(result)
        finally:
            if saved is None:
                del os.environ["TALVO_BIN"]
            else:
                os.environ["TALVO_BIN"] = saved
        self.assertEqual((result.testsRun, len(result.failures), len(result.errors)), (3, 2, 0))
        shots = os.path.join(os.environ["E2E_RUN"], "shots")
        for name, shot in [("test_passes", False), ("test_fails", True),
                           ("test_subtest_fails", True)]:
            with self.subTest(name):
                t = Inner(name)
                self.assertEqual(os.path.exists(os.path.join(shots, t.id() + ".png")), shot)
        self.assertEqual(said.getvalue().count("screenshot: " + shots), 2)
        self.assertEqual([p.returncode for p in procs], [-signal.SIGTERM] * 3)
        self.assertEqual(e2elib.shell_output(procs[0]), ("", ""))


class RunShTest(unittest.TestCase):
    """run.sh itself, nested in this sandbox."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="nested-", dir=os.environ["TMPDIR"])
        self.env = dict(os.environ, E2E_RUN_ROOT=self.root)

    def sandbox(self, *args, timeout=60):
        return subprocess.run([RUN_SH, *args], env=self.env, capture_output=True, text=True,
                              timeout=timeout)

    def runs(self):
        return sorted(n for n in os.listdir(self.root) if n.startswith("run-"))

    def test_exit_status_and_old_runs(self):
        # 25 finished runs and one still in use, all older than the next
        for i in range(25):
            os.makedirs(os.path.join(self.root, "run-00000000-0000%02d-old" % i))
        busy = os.path.join(self.root, "run-00000000-000000-busy")
        os.makedirs(busy)
        lock = open(os.path.join(busy, ".lock"), "w")
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            r = self.sandbox("--", "sh", "-c", 'echo "$E2E_RUN"; exit 7')
        finally:
            lock.close()
        self.assertEqual(r.returncode, 7, r.stderr)
        run = r.stdout.strip()
        self.assertIn("run folder %s" % run, r.stderr)
        runs = self.runs()
        self.assertIn(os.path.basename(run), runs)
        self.assertIn("run-00000000-000000-busy", runs)
        self.assertEqual(len(runs), 21)
        self.assertEqual(runs[1], "run-00000000-000006-old")
        # CMD's signal death comes back as 128 + signal
        r = self.sandbox("--", "sh", "-c", "kill -TERM $$")
        self.assertEqual(r.returncode, 128 + signal.SIGTERM, r.stderr)

    def test_without_keyring_and_without_bus(self):
        lookup = 'secret-tool lookup a b; echo "lookup=$?"; echo "bus=$DBUS_SESSION_BUS_ADDRESS"'
        cases = [
            # flags, lookup error, bus address
            (["--no-keyring"], "not provided by any .service files", "unix:path="),
            (["--no-bus"], "Could not connect", "unix:path="),
        ]
        for flags, error, bus in cases:
            with self.subTest(flags):
                r = self.sandbox(*flags, "--", "sh", "-c", lookup)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("lookup=1", r.stdout)
                self.assertIn(error, r.stderr)
                self.assertIn(bus, r.stdout)
        r = self.sandbox("--no-bus", "--", "sh", "-c", "echo $DBUS_SESSION_BUS_ADDRESS")
        address = r.stdout.strip()
        self.assertEqual(address, "unix:path=/run/user/%d/no-bus" % os.getuid())
        self.assertFalse(os.path.exists(address[len("unix:path="):]))

    def test_only_named_settings_of_the_caller_pass(self):
        given = {
            "TALVO_PROBE": True, "GTEST_PROBE": True, "CI": True, "E2E_STUB_RECORD_ENV": True,
            "E2E_STUB_PROBE_EXIT": True, "BENCH_SIZE_MIB": True, "BENCH_ROUNDS": True,
            "BENCH_OTHER": False, "BENCH_SIZE_MIBS": False, "XBENCH_ROUNDS": False,
            "PROBE_SETTING": False, "WEBKIT_PROBE": False,
        }
        self.env.update({name: "v-" + name for name in given})
        r = self.sandbox("--no-bus", "--", "env", "-0")
        self.assertEqual(r.returncode, 0, r.stderr)
        inside = dict(item.split("=", 1) for item in r.stdout.split("\0") if item)
        for name, passes in given.items():
            with self.subTest(name):
                self.assertEqual(inside.get(name), "v-" + name if passes else None)

    def test_sigkill_takes_everything_down(self):
        p = subprocess.Popen([RUN_SH, "--", "sleep", "3600.5"], env=self.env,
                             stderr=subprocess.DEVNULL)

        def inside():
            # processes whose command line names the nested run folder, or the sleep
            found = []
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open("/proc/%s/cmdline" % pid, "rb") as f:
                        cmd = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
                except OSError:
                    continue
                if int(pid) != p.pid and (self.root in cmd or "3600.5" in cmd):
                    found.append(cmd)
            return found

        try:
            e2elib.wait_for(lambda: any(c.startswith("sleep 3600.5") for c in inside()),
                            timeout=30, what="the nested sandbox's CMD")
            self.assertTrue(any("server.py" in c for c in inside()))
        finally:
            p.kill()
            p.wait()
        e2elib.wait_for(lambda: not inside(), timeout=10, what="the nested sandbox to end")

    def test_usage(self):
        for args in [[], ["--"], ["--bogus", "--", "true"]]:
            with self.subTest(args):
                r = self.sandbox(*args)
                self.assertEqual(r.returncode, 2)
                self.assertIn("usage", r.stderr)


if __name__ == "__main__":
    unittest.main()
