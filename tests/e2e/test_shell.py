"""The shell's main window, window control, panel windows, the page gate and the web view policy."""
import os
import subprocess
import time
import unittest

import e2elib

START = "https://app.talvo.test/app/sports?standalone=1&sv=1.2.0.11"
PERSIAN_TITLE = "آرنا و فانتزی"


_sound = None


def setUpModule():
    # A sound server with a silent source gives the web engine one microphone,
    # so microphone requests reach the permission policy instead of failing for want of a device.
    global _sound
    _sound = subprocess.Popen(
        ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
         "-L", "module-null-source source_name=mic", "-L", "module-native-protocol-unix"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    e2elib.wait_for(lambda: subprocess.run(["pactl", "list", "short", "sources"], capture_output=True,
                                           text=True).stdout.count("mic") == 1,
                    timeout=10, what="the sound server")


def tearDownModule():
    if _sound:
        _sound.kill()
        _sound.wait()


class MainWindowTest(e2elib.ShellTest):
    def test_start_address_from_the_command_line_and_locale(self):
        arg = "https://APP.talvo.test/shell/info.html?tag=info&x=\"q\""
        self.start_shell(arg, env={"LANG": "fa_IR.UTF-8"})
        r = e2elib.wait_result("info", timeout=40)["body"]
        self.assertEqual(r["panelUrl"], arg)  # as typed, not normalised
        self.assertEqual(r["bootLang"], "fa")
        self.assertEqual(r["title"], PERSIAN_TITLE)
        self.assertTrue(r["maximized"])
        self.assertTrue(r["desktop"])
        e2elib.screenshot(os.path.join(os.environ["E2E_RUN"], "main-window.png"))

    def test_built_in_start_address_and_english_title(self):
        self.start_shell("https://evil.test/shell/info.html?tag=bad", env={"LANG": "C.UTF-8"})
        r = e2elib.wait_result("builtin", timeout=40)["body"]
        self.assertEqual(r["panelUrl"], START)
        self.assertEqual(r["href"], START)
        self.assertEqual(r["bootLang"], "")
        self.assertEqual(r["title"], "Arena & Fantasy")

    def test_window_control_panel_windows_gate_and_permissions(self):
        self.start_shell("https://app.talvo.test/shell/control.html")
        r = e2elib.wait_result("control", timeout=60)["body"]
        self.assertTrue(r["startMaximized"])
        self.assertEqual(r["size"], {"resolved": None})
        self.assertEqual(r["afterSize"], {"maximized": False, "size": {"width": 900, "height": 600}})
        self.assertEqual(r["minimum"], {"width": 480, "height": 360})
        self.assertEqual(r["unknown"], {"rejected": "talvo_window_ctl: unknown op"})
        self.assertEqual(r["setSize"], {"rejected": "Command plugin:window|set_size not allowed by ACL"})
        self.assertEqual(r["gate"], {"resolved": None})
        self.assertEqual(r["ready"], {"resolved": None})
        self.assertNotEqual(r["geo"], 1)  # not refused: granted, then no position source here
        self.assertEqual(r["notify"], "denied")
        self.assertEqual(r["mic"], "stream")  # microphone granted on the platform host
        self.assertEqual(r["open1"], {"resolved": None})
        self.assertEqual(r["open2"], {"resolved": None})
        self.assertEqual(r["open3"], {"resolved": None})
        self.assertEqual(r["foreign"], {"rejected": "talvo_open_window: foreign host refused"})
        self.assertEqual(r["relative"], {"rejected": "talvo_open_window: bad address"})
        self.assertEqual(r["appWindowForeign"], {"rejected": "foreign host refused"})
        self.assertEqual(sorted(r["windows"]), ["main", "talvo-battle-1", "talvo-game"])

        child = e2elib.wait_result("child1", timeout=30)["body"]
        self.assertEqual(child["panelUrl"], "https://app.talvo.test/shell/control.html")
        self.assertEqual(child["bootLang"], "absent")
        self.assertEqual(child["gate"], {"rejected": "gate: not the application's own page"})
        self.assertEqual(child["title"], {"resolved": "تالوو"})
        self.assertEqual(child["size"]["resolved"]["width"], 480)  # width 100 raised to the minimum
        # a repeat with the same label only raises the window: no second load
        self.assertIsNone(e2elib.wait_result("child1again", timeout=2, missing_ok=True))
        # the default label is admitted by no window pattern
        unlabelled = e2elib.wait_result("child2", timeout=30)["body"]
        self.assertEqual(unlabelled["gate"], {"rejected": "Command talvo_gate_open not allowed by ACL"})
        self.assertEqual(unlabelled["title"], {"rejected": "Command plugin:window|title not allowed by ACL"})

    def test_open_app_window_starts_a_second_shell_on_the_address(self):
        self.start_shell("https://app.talvo.test/shell/second.html")
        r = e2elib.wait_result("opener", timeout=40)["body"]
        self.assertEqual(r["bad"], {"rejected": "bad address"})
        self.assertEqual(r["open"], {"resolved": None})
        second = e2elib.wait_result("second", timeout=40)["body"]
        self.assertEqual(second["panelUrl"], "https://app.talvo.test/shell/info.html?tag=second")
        self.assertTrue(second["maximized"])

    def test_gate_and_permissions_refused_on_another_host(self):
        self.start_shell("https://app.talvo.test/shell/goto.html?to=https://x.talvo.test/shell/elsewhere.html")
        r = e2elib.wait_result("elsewhere", timeout=40)["body"]
        self.assertEqual(r["host"], "x.talvo.test")
        self.assertEqual(r["gate"], {"rejected": "gate: not the application's own page"})
        self.assertEqual(r["version"], {"resolved": "1.2.0"})  # the capability admits the domain
        self.assertEqual(r["geo"], 1)  # PERMISSION_DENIED
        self.assertEqual(r["mic"], "NotAllowedError")

    def test_pages_outside_the_platform_domain_get_no_command(self):
        self.start_shell("https://app.talvo.test/shell/goto.html?to=https://evil.test/shell/elsewhere.html?tag=evil")
        r = e2elib.wait_result("evil", timeout=40)["body"]
        self.assertEqual(r["host"], "evil.test")
        self.assertEqual(r["gate"], {"rejected": "Command talvo_gate_open not allowed by ACL"})
        self.assertEqual(r["version"], {"rejected": "Command plugin:app|version not allowed by ACL"})


if __name__ == "__main__":
    unittest.main()
