"""The framework's core services as a page on the platform host sees them: app, window, webview,
path, image, resources and event, checked against the X server and the sandbox's environment."""
import os
import struct
import unittest
import urllib.parse
import zlib

import e2elib

IDENTIFIER = e2elib.IDENTIFIER


def png(width, height, rgba):
    """A straight RGBA PNG (no filter, one IDAT)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + bytes(rgba[y * width * 4:(y + 1) * width * 4]) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def window_id():
    return e2elib.wait_for(e2elib.visible_windows, timeout=20, what="the shell's window")[0]


class ServicesTest(e2elib.ShellTest):
    def test_services_answer_from_the_running_shell(self):
        pixels = [0, 255, 0, 255, 9, 8, 7, 0, 1, 2, 3, 200]  # 3 x 1, alpha kept as given
        img = os.path.join(os.environ["HOME"], "probe image.png")
        with open(img, "wb") as f:
            f.write(png(3, 1, pixels))
        e2elib.xdotool("mousemove", 123, 234)
        # a file past the size an image file may have (sparse: it costs no disk)
        huge = os.path.join(os.environ["HOME"], "huge.png")
        with open(huge, "wb") as f:
            f.write(png(3, 1, pixels))
            f.truncate((64 << 20) + 1)
        self.start_shell(e2elib.url("services/probe.html?" + urllib.parse.urlencode({"png": img, "huge": huge})))
        r = e2elib.wait_result("services", timeout=60)["body"]

        app = r["app"]
        self.assertEqual(app["version"], {"resolved": "1.2.0"})
        self.assertEqual(app["name"], {"resolved": "Talvo-sports"})
        self.assertEqual(app["identifier"], {"resolved": IDENTIFIER})
        self.assertRegex(app["deskview_version"]["resolved"], r"^\d+\.\d+\.\d+")
        self.assertEqual(app["bundle_type"], {"resolved": None})  # a build tree is no bundle
        self.assertEqual(app["supports_multiple_windows"], {"resolved": True})
        self.assertEqual(app["registerListener"], {"resolved": None})
        self.assertEqual(app["removeListener"], {"resolved": None})
        self.assertIn("invalid event name", app["badListener"]["rejected"])

        w = {k: v.get("resolved", v) for k, v in r["window"].items()}
        # what the X server says about the same window
        wid = window_id()
        geo = e2elib.client_geometry(wid)
        self.assertEqual(w["title"], e2elib.xdotool("getwindowname", wid))
        final = r["final"]  # read once the window is maximized again and laid out
        self.assertEqual(final["inner_size"], {"width": geo["width"], "height": geo["height"]})
        self.assertEqual(final["inner_position"], {"x": geo["x"], "y": geo["y"]})
        self.assertEqual(w["labelled"], w["inner_size"])
        self.assertEqual(r["window"]["unknownLabel"], {"rejected": "window `nobody` not found"})
        self.assertEqual(w["get_all_windows"], ["main"])
        self.assertEqual(w["scale_factor"], 1)
        for key, want in {"is_maximized": True, "is_fullscreen": False, "is_minimized": False,
                          "is_decorated": True, "is_resizable": True, "is_maximizable": True,
                          "is_minimizable": True, "is_closable": True, "is_visible": True,
                          "is_enabled": True, "is_always_on_top": False, "activity_name": None,
                          "scene_identifier": None, "theme": "light"}.items():
            self.assertEqual(w[key], want, key)
        self.assertIsInstance(w["is_focused"], bool)
        # the window manager's frame holds the client area and, maximized, fills the screen
        self.assertEqual(final["outer_position"], {"x": 0, "y": 0})
        self.assertEqual(final["outer_size"], {"width": 1920, "height": 1080})
        self.assertLess(final["inner_size"]["height"], 1080)

        screen = {"name": w["primary_monitor"]["name"], "position": {"x": 0, "y": 0},
                  "size": {"width": 1920, "height": 1080}, "scaleFactor": 1}
        self.assertEqual({k: w["primary_monitor"][k] for k in screen}, screen)
        self.assertEqual(w["available_monitors"], [w["primary_monitor"]])
        self.assertEqual(w["current_monitor"], w["primary_monitor"])
        self.assertEqual(w["pointInside"], w["primary_monitor"])
        self.assertIsNone(w["pointOutside"])
        area = w["primary_monitor"]["workArea"]
        self.assertLessEqual(area["size"]["width"] + area["position"]["x"], 1920)
        self.assertLessEqual(area["size"]["height"] + area["position"]["y"], 1080)
        self.assertEqual(w["cursor_position"], {"x": 123, "y": 234})

        self.assertEqual(r["toggle"], [True, False, True])
        self.assertEqual(w["unmaximizedSize"], {"width": 1280, "height": 800})

        self.assertEqual(r["webview"]["all"], {"resolved": [{"label": "main", "windowLabel": "main"}]})
        self.assertEqual(r["webview"]["position"], {"resolved": {"x": 0, "y": 0}})
        self.assertEqual(r["webview"]["size"], r["webview"]["windowSize"])
        self.assertEqual(r["webview"]["size"], {"resolved": w["inner_size"]})

        p = r["path"]
        self.assertEqual(p["join"], {"resolved": "a/c"})
        self.assertEqual(p["normalize"], {"resolved": "/x/y"})
        self.assertEqual(p["resolve"], {"resolved": "/base/file.txt"})
        self.assertEqual(p["dirname"], {"resolved": "/a/b"})
        self.assertEqual(p["basename"], {"resolved": "c"})
        self.assertEqual(p["extname"], {"resolved": ".gz"})
        self.assertEqual(p["isAbsolute"], {"resolved": False})
        app_data = os.path.join(os.environ["XDG_DATA_HOME"], IDENTIFIER)
        self.assertEqual(p["appData"], {"resolved": app_data})
        self.assertEqual(p["appDataNumbered"], {"resolved": app_data + "/x/y"})
        self.assertEqual(p["home"], {"resolved": os.environ["HOME"]})
        self.assertEqual(p["unknownDir"], {"rejected": "unknown directory kind 99"})
        self.assertEqual(p["absoluteSub"], {"rejected": "the path must be relative to the directory"})
        self.assertIn("`paths`", p["badArgs"]["rejected"])

        i = r["image"]
        self.assertIsInstance(i["made"]["resolved"], int)
        self.assertEqual(i["size"], {"resolved": {"width": 2, "height": 1}})
        self.assertEqual(i["rgba"], {"resolved": [255, 0, 0, 255, 0, 0, 255, 128]})
        self.assertIn("not width * height * 4", i["wrongLength"]["rejected"])
        self.assertEqual(i["fromBytesRgba"], {"resolved": [255, 0, 0, 255, 0, 0, 255, 255] * 2})
        self.assertTrue(i["garbage"]["rejected"].startswith("failed to decode image: "))
        self.assertEqual(i["fromPathSize"], {"resolved": {"width": 3, "height": 1}})
        self.assertEqual(i["fromPathRgba"], {"resolved": pixels})
        self.assertIn("/nonexistent/x.png", i["missingFile"]["rejected"])
        self.assertEqual(i["hugeFile"], {"rejected": "failed to read %s: larger than 64 MiB" % huge})
        self.assertEqual(i["close"], {"resolved": None})
        rid = i["made"]["resolved"]
        self.assertEqual(i["afterClose"], {"rejected": "resource id %d is invalid" % rid})
        self.assertEqual(i["closeAgain"], {"rejected": "resource id %d is invalid" % rid})
        self.assertEqual(i["otherStillThere"], {"resolved": {"width": 2, "height": 2}})

        self.assertEqual(r["emit"], {"resolved": None})
        self.assertEqual(r["events"], [{"n": 7, "s": "x"}])

    def test_devtools_toggle_opens_and_closes_the_inspector(self):
        self.start_shell(e2elib.url("services/devtools.html"))
        r = e2elib.wait_result("devtools", timeout=40)["body"]
        self.assertEqual(r, {"open": {"resolved": None}, "shrank": True, "close": {"resolved": None},
                             "restored": True, "windows": ["main"]})

    def test_bundle_type_of_an_appimage(self):
        self.start_shell(e2elib.url("services/bundle.html"), env={"APPIMAGE": "/opt/Talvo.AppImage"})
        r = e2elib.wait_result("bundle", timeout=40)["body"]
        self.assertEqual(r["bundle"], {"resolved": "appimage"})
        self.assertEqual(r["resource"], {"resolved": os.path.dirname(os.path.realpath(os.environ["TALVO_BIN"]))})


if __name__ == "__main__":
    unittest.main()
