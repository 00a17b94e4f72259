"""The command bridge end to end: values, errors, unknown commands, the invoke key, events; and
the bridge under attack from evil.test pages in the window and in frames of platform pages."""
import os
import unittest
import urllib.parse

import e2elib

VERSION = {"resolved": "1.2.0"}


def platform(step, **query):
    """The platform test page (www/bridge/platform.html) for STEP."""
    return e2elib.url("bridge/platform.html?" + urllib.parse.urlencode({"step": step, **query}))


def evil(path, **query):
    return e2elib.url(path + ("?" + urllib.parse.urlencode(query) if query else ""), host="evil.test")


def slot_files():
    """The files in the shell's download slots."""
    out = []
    for leaf in ("talvo-pelmak", "talvo-update"):
        d = os.path.join(os.environ["TMPDIR"], leaf)
        out += [os.path.join(d, n) for n in (os.listdir(d) if os.path.isdir(d) else [])]
    return out


class BridgeTest(e2elib.ShellTest):
    def test_calls_settle_and_foreign_messages_are_dropped(self):
        self.start_shell("https://app.talvo.test/bridge/basic.html")
        r = e2elib.wait_result("bridge", timeout=40)["body"]
        # the bridge is in place before the page's first script runs
        self.assertEqual(r["early"], "object")
        self.assertEqual(r["value"], {"resolved": "1.2.0"})
        self.assertEqual(r["internals"], {"resolved": "io.talvo.desktop.sports"})
        # an error rejects the promise with the plain text
        self.assertEqual(r["error"], {"rejected": "talvo_window_ctl: unknown op"})
        self.assertEqual(r["notFound"], {"rejected": "Command sivo_devtools not found"})
        self.assertIn("rejected", r["argError"])
        self.assertIn("`text`", r["argError"]["rejected"])
        self.assertIn("tts_speak", r["argError"]["rejected"])
        # messages without this view's key get no answer, from the page or from an embedded frame
        self.assertEqual(r["forged"], "no answer")
        self.assertEqual(r["frame"]["bridge"], "undefined")
        self.assertEqual(r["frame"]["handler"], "object")
        self.assertEqual(r["frame"]["direct"], "no answer")
        # a natively emitted event reaches the page's listener, keys in their own order
        self.assertIn("resolved", r["begin"])
        self.assertEqual(r["chunk"], {"resolved": 3})
        self.assertEqual(r["events"], [{"received": 3, "total": 6, "percent": 50}])


class BridgeAttackTest(e2elib.ShellTest):
    """An attacker's evil.test pages against a platform page in the main window: shown in the
    window itself (by a link, or sent there by a frame the user clicked), poisoning everything
    before calling the bridge, and in frames of platform pages, posting to the bridge straight."""

    def platform_report(self, step):
        """What the platform page of STEP posted; its first call, made at its very first moment,
        settled."""
        r = e2elib.wait_result("platform-" + step, timeout=60)
        self.assertEqual(r["host"], e2elib.APP_HOST)
        self.assertEqual(r["body"]["first"], VERSION, step)
        return r["body"]

    def assert_calls_settle(self, step):
        """The platform page's calls made while its frame worked, and after, all answered."""
        r = e2elib.wait_result("platform-%s-after" % step, timeout=120)["body"]
        self.assertGreater(len(r["during"]), 0)
        self.assertEqual(r["during"] + r["after"], [VERSION] * (len(r["during"]) + 3))
        return r

    def steal_and_replay(self, stash, back):
        """The evil page in the window saw no key; what it saw, replayed by a foreign frame of the
        platform page it sent the window back to (step BACK), is answered by nothing and changes
        nothing."""
        r = e2elib.wait_result("evil", timeout=60)
        self.assertEqual(r["host"], "evil.test")
        e = r["body"]
        self.assertEqual(len(e["poisons"]), 12)
        refused = lambda c: {"rejected": "Command %s not allowed by ACL" % c}
        self.assertEqual(e["answers"], {
            "version": refused("plugin:app|version"), "pelmakBegin": refused("talvo_pelmak_begin"),
            "updateBegin": refused("talvo_update_begin"), "listen": refused("plugin:event|listen")})
        # the hooks ran on what the bridge serialised for the page
        self.assertIn("evil-marker.deb", e["seen"])
        # the attacker's site hands it to its frame
        e2elib.write_page(stash, e["seen"])

        self.platform_report(back)
        t = e2elib.wait_result("thief", timeout=120)
        self.assertEqual(t["host"], "evil.test")
        t = t["body"]
        self.assertEqual(t["bridge"], "undefined")
        self.assertEqual(t["early"], ["dropped"] * 6)
        self.assertGreater(t["values"], 0)
        self.assertEqual(t["answered"], [])
        self.assertEqual(t["tried"], 6 * t["keys"] + 5 * t["values"])
        self.assert_calls_settle(back)
        self.assertEqual(slot_files(), [])
        for stub in ("pkexec", "systemctl", "spd-say", "xdg-open", "apt-get"):
            self.assertEqual(e2elib.stub_calls(stub), [], stub)
        self.assertEqual([q for q in e2elib.received() if q["path"].startswith("/api/")], [])

    def test_a_foreign_page_reached_by_a_link(self):
        # The evil page goes back in the window's history, to a fresh load of this same page,
        # whose frame then finds what was saved.
        stash = "bridge/stash-link.txt"
        self.start_shell(platform("start", link=evil("bridge/evil.html", back="history"),
                                  frame=evil("bridge/thief.html", stash="/" + stash)))
        start = self.platform_report("start")
        e2elib.clear_result("platform-start")
        e2elib.click_view(start["link"])
        self.steal_and_replay(stash, "start")

    def test_a_foreign_frame_that_the_user_clicks_sends_the_window_away(self):
        stash = "bridge/stash-click.txt"
        # back through a redirect on evil.test
        e2elib.script("/bridge/hop", {"status": 302, "headers": {
            "Location": platform("back", frame=evil("bridge/thief.html", stash="/" + stash))}}, method="GET")
        to = evil("bridge/evil.html", back=evil("bridge/hop"))
        self.start_shell(platform("start", frame=evil("bridge/clicker.html", to=to)))
        start = self.platform_report("start")
        e2elib.click_view(start["frame"])
        self.steal_and_replay(stash, "back")
        self.assertEqual([q["path"] for q in e2elib.received()], ["/bridge/hop"])

    def test_floods_from_a_foreign_frame_and_oversized_or_deep_calls(self):
        shell = self.start_shell(platform("start", frame=evil("bridge/flood.html"), bounds=1))
        self.platform_report("start")
        f = e2elib.wait_result("flood", timeout=120)["body"]
        self.assertEqual(f, {"floods": ["dropped"] * 12, "past": ["dropped"] * 2, "deep": ["dropped"] * 3})
        b = self.assert_calls_settle("start")["bounds"]
        too_deep = "invalid args for command `%s`: nested deeper than 128 levels"
        want = {
            "emitAtBound": {"resolved": None},
            "emitPastBound": {"rejected": too_deep % "plugin:event|emit"},
            "menuDeep": {"rejected": too_deep % "plugin:menu|new"},
            "oversized": {"rejected": "invalid args for command `plugin:event|emit`: "
                                      "the message is longer than 8388608 characters"},
        }
        self.assertEqual(sorted(b), sorted(list(want) + ["tooDeepToWrite"]))
        for name, (answer, next_call) in b.items():
            with self.subTest(name):
                if name == "tooDeepToWrite":  # the page's own JSON.stringify gives up first
                    self.assertIn("rejected", answer)
                else:
                    self.assertEqual(answer, want[name])
                self.assertEqual(next_call, VERSION)
        self.assertIsNone(shell.poll())


if __name__ == "__main__":
    unittest.main()
