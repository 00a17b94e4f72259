"""The injected page script in the real shell: speech bridge, scope guard, package-install bridge."""
import json
import os
import stat
import subprocess
import unittest

import e2elib

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "www", "pagescript")


def page(name):
    with open(os.path.join(PAGES, name), encoding="utf-8") as f:
        return f.read()


def blob(n):
    return bytes((i * 7 + 3) % 256 for i in range(n))


def spd_say_calls():
    return [c["argv"] for c in e2elib.stub_calls("spd-say")]


class SpeechTest(e2elib.ShellTest):
    def test_speak_messages_reach_spd_say_with_their_arguments(self):
        self.start_shell("https://app.talvo.test/pagescript/speech.html")
        r = e2elib.wait_result("speech", timeout=60)["body"]
        self.assertTrue(r["desktop"])
        self.assertEqual(r["target"], "function")
        self.assertEqual(r["frames"], 2)
        self.assertEqual(r["available"], {"resolved": True})
        self.assertEqual(r["pongs"], 1)

        want = [
            ["-r", "0", "-l", "fa", "--", "frame x.talvo.test"],
            ["-r", "0", "-l", "fa", "--", "L" * 400],
            ["-r", "0", "-l", "fa", "--", "rate zero"],
            ["-r", "-50", "-l", "fa", "--", "rate half"],
            ["-r", "100", "-l", "fa", "--", "rate two"],
            ["-r", "0", "-l", "fa", "--", "rate high"],
            ["-r", "0", "-l", "fa", "--", "rate text"],
            ["-r", "0", "-l", "fa", "--", "lang fa"],
            ["-r", "-50", "-l", "en", "--", "lang en"],
            ["-r", "0", "-l", "fa", "--", "-C dash first"],
        ]
        # Every speak stops the current speech first ("-C", waited for), then starts the
        # speaking child without waiting; the final stop message adds one more "-C".
        stop = ["spd-say", "-C"]

        def all_recorded():
            c = spd_say_calls()
            done = len(c) - c.count(stop) >= len(want) and c.count(stop) >= len(want) + 1
            return c if done else None

        calls = e2elib.wait_for(all_recorded, timeout=30, what="every speak and stop recorded")
        speaking = [a[1:] for a in calls if a != stop]
        self.assertCountEqual(speaking, want)
        # No blank text, no message from evil.test; nothing beyond one stop per speak and the stop.
        self.assertEqual(len(calls), 2 * len(want) + 1, calls)

    def test_without_spd_say_no_pong_and_nothing_runs(self):
        stubs = os.environ["E2E_STUBS"]
        src = os.path.join(stubs, "spd-say")
        hidden = os.path.join(stubs, ".spd-say.hidden")
        os.rename(src, hidden)
        try:
            self.start_shell("https://app.talvo.test/pagescript/speech.html")
            r = e2elib.wait_result("speech", timeout=60)["body"]
        finally:
            os.rename(hidden, src)
        self.assertTrue(r["desktop"])
        self.assertEqual(r["available"], {"resolved": False})
        self.assertEqual(r["pongs"], 0)
        self.assertEqual(spd_say_calls(), [])


class ScopeGuardTest(e2elib.ShellTest):
    def setUp(self):
        super().setUp()
        e2elib.write_page("app/psguard/panel.html", page("guard-panel.html"))
        e2elib.write_page("app/browser/panel.html", page("guard-panel.html"))
        e2elib.write_page("app/other/page.html", page("guard-other.html"))
        e2elib.write_page("index.htm", page("guard-launcher.html"))

    def test_launcher_entry_returns_to_the_start_address_three_times(self):
        start = "https://app.talvo.test/app/psguard/panel.html?mode=bounce&standalone=1"
        self.start_shell(start)
        for n in (1, 2, 3, 4):
            r = e2elib.wait_result("guard-%d" % n, timeout=40)["body"]
            self.assertEqual(r["href"], start, n)
            self.assertEqual(r["panel"], start)
            if n > 1:
                self.assertEqual(json.loads(r["bounce"])["n"], n - 1)
        # The fourth landing, on /index.htm, stays: the page there reports after a while.
        r = e2elib.wait_result("guard-launcher", timeout=40)["body"]
        self.assertEqual(r["href"], "https://app.talvo.test/index.htm")
        self.assertEqual(json.loads(r["bounce"])["n"], 3)
        self.assertFalse(os.path.exists(os.path.join(os.environ["E2E_RESULTS"], "guard-5.json")))

    def test_kept_key_stays_and_a_launcher_referrer_returns(self):
        start = "https://app.talvo.test/app/psguard/panel.html?mode=referrer"
        self.start_shell(start)
        e2elib.wait_result("guard-1", timeout=40)
        r = e2elib.wait_result("guard-launcher", timeout=40)["body"]
        self.assertTrue(r["href"].startswith("https://app.talvo.test/index.htm?auth=1&"), r)
        self.assertIsNone(r["bounce"])
        # From there to another panel's page: sent back, because it came from the launcher.
        r = e2elib.wait_result("guard-2", timeout=40)["body"]
        self.assertEqual(r["href"], start)
        self.assertEqual(json.loads(r["bounce"])["n"], 1)
        self.assertFalse(os.path.exists(os.path.join(os.environ["E2E_RESULTS"], "guard-other.json")))

    def test_browser_panel_never_returns(self):
        start = "https://app.talvo.test/app/browser/panel.html?mode=browser"
        self.start_shell(start)
        e2elib.wait_result("guard-1", timeout=40)
        r = e2elib.wait_result("guard-launcher", timeout=40)["body"]
        self.assertEqual(r["href"], "https://app.talvo.test/index.htm")
        self.assertIsNone(r["bounce"])
        self.assertFalse(os.path.exists(os.path.join(os.environ["E2E_RESULTS"], "guard-2.json")))


class InstallBridgeTest(e2elib.ShellTest):
    STORE = "https://app.talvo.test/app/pelmak-desktop/store.html"

    def download(self, name, query):
        """An address on the platform whose last segment is NAME and whose bytes come from /blob."""
        path = "/dl/%s" % name
        e2elib.script(path, {"status": 302, "headers": {"Location": "/blob?" + query}}, method="GET")
        return path

    def served_file(self, name, data):
        """An address on the platform that serves DATA as it is, under the last segment NAME."""
        path = os.path.join(os.environ["E2E_WWW_RUN"], "dl", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return "/dl/" + name

    def run_store(self, cases):
        e2elib.write_page("app/pelmak-desktop/store.html", page("store.html"))
        e2elib.write_page("app/pelmak-desktop/cases.json", json.dumps(cases))
        self.start_shell(self.STORE)
        return e2elib.wait_result("store", timeout=300)["body"]

    def test_install_cases(self):
        home = os.environ["HOME"]
        apps = os.path.join(home, "Applications")
        slot_dir = os.path.join(os.environ.get("TMPDIR", "/tmp"), "talvo-pelmak")
        big = (5 << 20) + 123
        # Bytes that differ everywhere, so flushes written out of order would show; several
        # flushes, so more than one is under way at a time.
        scattered = os.urandom((9 << 20) + 4321)
        cases = [
            {"key": "cl", "url": self.download("Talvo-cl.AppImage", "size=%d" % big)},
            {"key": "order", "url": self.served_file("Talvo-order.AppImage", scattered)},
            {"key": "nocl", "url": self.download("Talvo-nocl.AppImage", "size=300000&cl=0"),
             "size": 300000},
            {"key": "missing", "url": "/blob?size=10&status=404"},
            {"key": "cancel", "url": self.download(
                "Talvo-cancel.AppImage", "size=%d&chunk_delay_ms=100" % (32 << 20)), "cancel": True},
            {"key": "off4096", "url": self.download("Talvo-off4096.AppImage", "size=100000"),
             "size": 104096},
            {"key": "off4097", "url": self.download("Talvo-off4097.AppImage", "size=100000"),
             "size": 95903},
            {"key": "foreign", "url": "https://evil.test/blob?size=10"},
        ]
        r = self.run_store(cases)
        self.assertTrue(r["bridge"])
        self.assertEqual(r["unprompted"], 1)
        self.assertEqual(r["hellos"], 2, "only the proper request from this window is answered")
        got = r["cases"]

        def states(key):
            return [m["state"] for m in got[key] if m["op"] == "state"]

        def ops(key):
            return [m["state"] if m["op"] == "state" else m["op"] for m in got[key]]

        def last_progress(key):
            return [m for m in got[key] if m["op"] == "progress"][-1]

        for key, body in (("cl", blob(big)), ("order", scattered), ("nocl", blob(300000)),
                          ("off4096", blob(100000))):
            size = len(body)
            name = "Talvo-%s.AppImage" % key
            self.assertEqual(states(key), ["downloading", "verifying", "installing", "installed"], key)
            seq = ops(key)
            self.assertEqual(seq[0], "downloading")
            self.assertEqual(seq[-4:], ["progress", "verifying", "installing", "installed"], key)
            self.assertEqual(set(seq[1:-3]), {"progress"}, key)
            p = last_progress(key)
            self.assertEqual((p["received"], p["total"], p["rate"]), (size, size, 0), key)
            target = os.path.join(apps, name)
            self.assertEqual(got[key][-1]["path"], target)
            with open(target, "rb") as f:
                self.assertTrue(f.read() == body, key)
            self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o755, key)
            self.assertFalse(os.path.exists(os.path.join(slot_dir, name)), key)
            self.assertEqual(got[key][0]["talvoPelmakReply"], 1)

        self.assertEqual(got["missing"][-1]["reason"], "download 404")
        self.assertEqual(states("missing"), ["downloading", "failed"])

        self.assertEqual(states("cancel"), ["downloading", "cancelled"])
        self.assertFalse(os.path.exists(os.path.join(slot_dir, "Talvo-cancel.AppImage")))
        self.assertFalse(os.path.exists(os.path.join(apps, "Talvo-cancel.AppImage")))

        self.assertEqual(states("off4097"), ["downloading", "verifying", "failed"])
        self.assertEqual(got["off4097"][-1]["reason"], "size differs from the catalogue")
        self.assertFalse(os.path.exists(os.path.join(slot_dir, "Talvo-off4097.AppImage")))
        self.assertFalse(os.path.exists(os.path.join(apps, "Talvo-off4097.AppImage")))

        self.assertEqual(got["foreign"], [{"talvoPelmakReply": 1, "op": "state", "key": "foreign",
                                           "state": "failed", "reason": "not a Talvo address"}])

        listed = sorted(a["key"] for a in r["installed"])
        self.assertEqual(listed, ["Talvo-cl.AppImage", "Talvo-nocl.AppImage", "Talvo-off4096.AppImage",
                                  "Talvo-order.AppImage"])
        self.assertEqual(r["launch"], {"talvoPelmakReply": 1, "op": "launched", "id": "bad",
                                       "error": "not a Talvo program"})

    def test_a_chunk_the_slot_cannot_write_ends_the_download(self):
        # The slot's folder on a 3 MiB file system: the second 2 MiB flush runs out of space
        # while the (slowly served) download is still under way.
        slot_dir = os.path.join(os.environ["TMPDIR"], "talvo-pelmak")
        os.makedirs(slot_dir, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=3m,mode=0700", "tmpfs", slot_dir],
                       check=True)
        self.addCleanup(subprocess.run, ["umount", "--lazy", slot_dir], check=True)
        size = 32 << 20
        url = self.download("Talvo-full.AppImage", "size=%d&chunk_delay_ms=20" % size)
        r = self.run_store([{"key": "full", "url": url}])
        got = r["cases"]["full"]
        self.assertEqual([m["state"] for m in got if m["op"] == "state"], ["downloading", "failed"])
        self.assertEqual(got[-1]["reason"], "No space left on device (os error 28)")
        progress = [m for m in got if m["op"] == "progress"]
        self.assertTrue(all(m["received"] < size and m["rate"] > 0 for m in progress),
                        "ended before the download did: %r" % progress)
        # The cancel removed the partial file; nothing was installed.
        self.assertEqual(os.listdir(slot_dir), [])
        self.assertFalse(os.path.exists(os.path.join(os.environ["HOME"], "Applications",
                                                     "Talvo-full.AppImage")))


if __name__ == "__main__":
    unittest.main()
