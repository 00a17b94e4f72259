"""The shared sign-in end to end: the page's sign-in commands, the credential store on the
sandbox's gnome-keyring, the start-up hand-off to the platform's ticket page, the device-wide
sign-out seen by a running shell, and the two one-shot command-line modes."""
import json
import os
import subprocess
import tempfile
import time
import unittest
import urllib.parse

import e2elib

SERVICE = ["service", "ir.talvo.desktop.signin", "account", "shared"]
RT1 = "rt1-0123456789abcdef"
RT2 = "rt2-0123456789abcdef"
TICKET = "tk+/0123456789abcdef"
START_LOG = "[talvo-signin] start: shared session \u2192 ticket hand-off"
ELSEWHERE_LOG = ("[talvo-signin] signed out elsewhere: clearing this app's cookies and showing "
                 "the sign-in wall")


def stored_record():
    """The shared record's text in the keyring, or None."""
    r = subprocess.run(["secret-tool", "lookup", *SERVICE], capture_output=True, text=True,
                       timeout=30)
    return r.stdout if r.returncode == 0 and r.stdout else None


def put_record(text):
    subprocess.run(["secret-tool", "store", "--label=shared sign-in", *SERVICE], input=text,
                   text=True, check=True, timeout=30)


def record(user, token):
    return json.dumps({"v": 1, "user_id": user, "refresh_token": token,
                       "updated_at": 1700000000000}, separators=(",", ":"))


def clear_record():
    subprocess.run(["secret-tool", "clear", *SERVICE], timeout=30)


def one_shot(*args, env=None):
    """Runs the shell with ARGS as a user would in a terminal: (status, stdout, stderr)."""
    r = subprocess.run([os.environ["TALVO_BIN"], *args], capture_output=True, text=True,
                       env=e2elib.shell_env(env), stdin=subprocess.DEVNULL, timeout=60)
    return r.returncode, r.stdout, r.stderr


def page(name, **query):
    return e2elib.url("signin/" + name) + ("?" + urllib.parse.urlencode(query) if query else "")


class SigninTest(e2elib.ShellTest):
    def setUp(self):
        super().setUp()
        clear_record()

    def tearDown(self):
        super().tearDown()
        clear_record()

    def stderr_of(self, shell):
        return e2elib.shell_output(shell)[1]

    def assert_no_secret_logged(self, shell, *secrets):
        err = self.stderr_of(shell)
        for s in secrets:
            self.assertNotIn(s, err)

    def test_mint_stores_the_record_in_the_keyring(self):
        e2elib.script("/api/sso/ticket", {"status": 200, "json": {"ticket": TICKET}})
        e2elib.script("/api/sso/client-session", {"status": 200, "json": {
            "user": {"id": "user_7"}, "token": "session-access", "refreshToken": RT1}})
        shell = self.start_shell(page("commands.html", ops="state,mint,state", tag="mint",
                                      access="page-access-token"))
        body = e2elib.wait_result("mint")["body"]
        self.assertEqual(body, {"state": {"resolved": '{"signed_in":true}'},
                                "mint": {"resolved": None}})
        rec = json.loads(stored_record())
        self.assertEqual(list(rec), ["v", "user_id", "refresh_token", "updated_at"])
        self.assertEqual((rec["v"], rec["user_id"], rec["refresh_token"]), (1, "user_7", RT1))
        got = e2elib.received("/api/sso/ticket")
        self.assertEqual(got[0]["headers"]["authorization"], "Bearer page-access-token")
        self.assertEqual(got[0]["headers"]["user-agent"], "TalvoDesktop-Signin/0.1.0")
        self.assertEqual(e2elib.received("/api/sso/client-session")[0]["body"],
                         json.dumps({"ticket": TICKET}, separators=(",", ":")))
        e2elib.wait_for(lambda: "[talvo-signin] mint: shared record written" in self.stderr_of(shell))
        self.assert_no_secret_logged(shell, "page-access-token", RT1, TICKET, "session-access")
        self.assertEqual(one_shot("--talvo-signin-state"), (0, "shared sign-in: signed in\n", ""))

    def test_state_reads_a_stored_record(self):
        put_record(record("user_7", RT1))
        self.start_shell(page("commands.html", ops="state", tag="state"))
        self.assertEqual(e2elib.wait_result("state")["body"],
                         {"state": {"resolved": '{"signed_in":true}'}})

    def test_a_second_shell_opens_the_ticket_page_first(self):
        put_record(record("user_7", RT1))
        e2elib.script("/api/auth/refresh", {"status": 200, "json": {
            "token": "renewed-access", "refreshToken": RT2}})
        e2elib.script("/api/sso/ticket", {"status": 200, "json": {"ticket": TICKET}})
        start = page("landing.html", tag="landing")
        shell = self.start_shell(start)
        landed = e2elib.wait_result("landing")["body"]
        self.assertEqual(landed, {"href": start, "panel": start})
        session = e2elib.received("/api/sso/session")
        self.assertEqual(len(session), 1)
        self.assertEqual(session[0]["method"], "GET")
        self.assertEqual(session[0]["query"], "ticket=tk%2B%2F0123456789abcdef"
                                              "&next=%2Fsignin%2Flanding.html%3Ftag%3Dlanding")
        self.assertEqual(e2elib.received("/api/auth/refresh")[0]["body"],
                         json.dumps({"refreshToken": RT1}, separators=(",", ":")))
        self.assertEqual(e2elib.received("/api/sso/ticket")[0]["headers"]["authorization"],
                         "Bearer renewed-access")
        self.assertEqual(json.loads(stored_record())["refresh_token"], RT2)
        self.assertIn(START_LOG, self.stderr_of(shell))
        self.assert_no_secret_logged(shell, RT1, RT2, TICKET, "renewed-access")

    def test_refused_hand_off_drops_the_record(self):
        put_record(record("user_7", RT1))
        e2elib.script("/api/auth/refresh", {"status": 200, "json": {
            "token": "renewed-access", "refreshToken": RT2}})
        e2elib.script("/api/sso/ticket", {"status": 403, "json": {}})
        start = page("landing.html", tag="landing")
        shell = self.start_shell(start)
        self.assertEqual(e2elib.wait_result("landing")["body"]["href"], start)
        self.assertIsNone(stored_record())
        self.assertEqual(e2elib.received("/api/sso/session"), [])
        self.assertIn("[talvo-signin] start: own sign-in (refused)", self.stderr_of(shell))

    def test_signout_elsewhere_clears_this_shell(self):
        start = e2elib.url("signin/cookie.html?tag=start&set=1")
        shell = self.start_shell(start)
        first = e2elib.wait_result("start")["body"]
        self.assertNotEqual(first["cookie_after"], "")
        e2elib.clear_result("start")
        put_record(record("user_7", RT1))
        e2elib.script("/api/auth/logout", {"status": 200, "json": {}})

        status = one_shot("--talvo-signout")
        t0 = time.monotonic()
        self.assertEqual(status, (0, "shared sign-in: signed out (record removed)\n", ""))
        again = e2elib.wait_result("start", timeout=10)["body"]
        waited = time.monotonic() - t0
        self.assertEqual(again["found"], {"cookie": "", "stored": None})
        self.assertEqual(again["href"], start)
        self.assertLess(waited, 4.0, "the watch looks every 1.5 s")
        self.assertIn(ELSEWHERE_LOG, self.stderr_of(shell))
        self.assertEqual(e2elib.received("/api/auth/logout")[0]["body"],
                         json.dumps({"everywhere": True, "refreshToken": RT1},
                                    separators=(",", ":")))
        self.assertIsNone(stored_record())

    def test_forget_here_clears_this_shell_only_once(self):
        put_record(record("user_7", RT1))
        e2elib.script("/api/auth/refresh", {"status": 500, "json": {}})
        e2elib.script("/api/auth/logout", {"status": 200, "json": {}})
        start = page("forget.html")
        shell = self.start_shell(start)
        self.assertEqual(e2elib.wait_result("forget")["body"]["forget"], {"resolved": True})
        after = e2elib.wait_result("after")["body"]
        self.assertEqual(after, {"cookie": "", "stored": None, "href": start})
        self.assertIsNone(stored_record())
        time.sleep(2.5)  # more than one watch period
        err = self.stderr_of(shell)
        self.assertIn("[talvo-signin] forget: record removed\n"
                      "[talvo-signin] forget: this app clears its cookies now\n", err)
        self.assertNotIn(ELSEWHERE_LOG, err, "its own sign-out is not one made elsewhere")

    def test_switched_off(self):
        put_record(record("user_7", RT1))
        shell = self.start_shell(page("commands.html", ops="state,forget", tag="off"),
                                 env={"TALVO_SHARED_SIGNIN": "0"})
        self.assertEqual(e2elib.wait_result("off")["body"], {
            "state": {"resolved": '{"signed_in":false}'}, "forget": {"resolved": False}})
        self.assertIsNotNone(stored_record())
        self.assertEqual(e2elib.received("/api/auth/refresh"), [])
        self.assertEqual(e2elib.received("/api/auth/logout"), [])
        self.assertIn("[talvo-signin] start: off\n", self.stderr_of(shell))

    def test_commands_refuse_a_page_on_another_host(self):
        foreign = e2elib.url("signin/commands.html?ops=mint,share,state,forget_here&tag=foreign"
                             "&access=a&ticket=t", host="x.talvo.test")
        self.start_shell(page("commands.html", next=foreign))
        body = e2elib.wait_result("foreign")["body"]
        refused = {"rejected": "signin: not the application's own page"}
        self.assertEqual(body, {"mint": refused, "share": refused, "state": refused,
                                "forget_here": refused})
        self.assertEqual(e2elib.received("/api/sso/ticket"), [])


class OneShotTest(unittest.TestCase):
    def setUp(self):
        e2elib.reset()
        clear_record()

    def tearDown(self):
        clear_record()

    def test_lines_and_exit_codes(self):
        url = e2elib.url("app/other?x=1")
        steps = [
            ("state, nothing stored", ["--talvo-signin-state"], None,
             (0, "shared sign-in: signed out\n", "")),
            ("state with a record, and sign-out too", ["--talvo-signout", "--talvo-signin-state"],
             record("u1", RT1), (0, "shared sign-in: signed in\n", "")),
            ("state is all it did", ["--talvo-signin-state", "--talvo-signout"], None,
             (0, "shared sign-in: signed in\n", "")),
            ("sign-out after an address", [url, "--talvo-signout"], None,
             (0, "shared sign-in: signed out (record removed)\n", "")),
            ("sign-out again", ["--talvo-signout"], None,
             (0, "shared sign-in: signed out (no record)\n", "")),
            ("an invalid record reads as none", ["--talvo-signin-state"],
             record("u 1", RT1), (0, "shared sign-in: signed out\n", "")),
        ]
        for name, args, put, want in steps:
            with self.subTest(name):
                if put:
                    put_record(put)
                self.assertEqual(one_shot(*args), want)
        self.assertIsNotNone(stored_record(), "the invalid record was left in place")

    def test_failures(self):
        put_record(record("u1", RT1))
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "device.lock"), "w") as f:
                f.write("1\n")
            t0 = time.monotonic()
            got = one_shot("--talvo-signout", env={"TALVO_SIGNIN_DIR": d})
            self.assertEqual(got, (2, "", "shared sign-in: sign-out failed (busy)\n"))
            self.assertGreaterEqual(time.monotonic() - t0, 3.0)
        no_bus = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}
        self.assertEqual(one_shot("--talvo-signout", env=no_bus),
                         (2, "", "shared sign-in: sign-out failed (no-vault)\n"))
        self.assertEqual(one_shot("--talvo-signin-state", env=no_bus),
                         (0, "shared sign-in: signed out\n", ""))
        self.assertIsNotNone(stored_record())
        self.assertEqual(e2elib.received("/api/auth/logout"), [])


if __name__ == "__main__":
    unittest.main()
