"""Start-up as a user meets it: the web engine's environment and a failure to reach the display."""
import unittest

import e2elib


class StartupTest(e2elib.ShellTest):
    def test_web_engine_variables_set_only_when_absent(self):
        self.start_shell("https://app.talvo.test/shell/speak.html",
                         env={"WEBKIT_DISABLE_COMPOSITING_MODE": "0", "WEBKIT_DISABLE_DMABUF_RENDERER": None})
        r = e2elib.wait_result("spoke", timeout=40)["body"]
        self.assertEqual(r["speak"], {"resolved": None})
        calls = e2elib.wait_for(lambda: [c for c in e2elib.stub_calls("spd-say") if "environment" in c["argv"]],
                                timeout=10, what="the spoken text")
        env = calls[0]["env"]  # what every child of the shell inherits
        self.assertEqual(env["WEBKIT_DISABLE_COMPOSITING_MODE"], "0")
        self.assertEqual(env["WEBKIT_DISABLE_DMABUF_RENDERER"], "1")

    def test_no_display_ends_with_the_fatal_message_and_status_101(self):
        proc = self.start_shell(env={"DISPLAY": None, "WAYLAND_DISPLAY": None})
        self.assertEqual(proc.wait(timeout=30), 101)
        _, err = e2elib.shell_output(proc)
        self.assertIn("error while running talvo desktop shell", err)


if __name__ == "__main__":
    unittest.main()
