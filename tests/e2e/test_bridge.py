"""The command bridge end to end: values, errors, unknown commands, the invoke key, events."""
import unittest

import e2elib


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


if __name__ == "__main__":
    unittest.main()
