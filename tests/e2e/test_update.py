"""Self-update end to end: a page streams an update into the shell, sees its progress, and
the shell starts the installer and then ends itself."""
import json
import os
import stat
import time
import unittest

import e2elib

MIB = 1024 * 1024
TOTAL = 20 * MIB
CHUNK = 3 * MIB

# Streams TOTAL bytes (byte i = (i * 7 + 3) % 256) as CHUNK-sized base64 chunks, listening to
# the progress events; posts "stream", then installs and posts "install" with the time it
# asked (the shell may be gone soon after).
STREAM_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>update</title>
<script src="/lib.js"></script></head><body><h1>update</h1><script>
(async () => {
  const TOTAL = %(total)d, CHUNK = %(chunk)d;
  const r = {};
  const events = [];
  await window.__DESKVIEW__.event.listen('talvo://update-progress', e => events.push(e.payload));
  // The pattern repeats every 256 bytes and every chunk starts at a multiple of 256.
  const pattern = n => { const a = new Uint8Array(n); for (let i = 0; i < n; i++) a[i] = (i * 7 + 3) & 255; return a; };
  const b64 = bytes => {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  };
  const full = b64(pattern(CHUNK));
  r.begin = await attempt(() => invoke('talvo_update_begin', { filename: 'Talvo-Sports-2.0.deb', total: TOTAL }));
  r.written = [];
  for (let off = 0; off < TOTAL; off += CHUNK) {
    const n = Math.min(CHUNK, TOTAL - off);
    const data = n === CHUNK ? full : b64(pattern(n));
    r.written.push(await attempt(() => invoke('talvo_update_chunk', { data })));
  }
  for (let i = 0; i < 200 && events.length < r.written.length; i++) await sleep(50);
  r.events = events.map(p => JSON.stringify(p));  // as it came: keys in their own order
  await post('stream', r);
  const t0 = Date.now();
  const install = await attempt(() => invoke('talvo_update_install', {}));
  await post('install', { t0, install });
})();
</script></body></html>
"""

# Streams SCRIPT as an AppImage, installs it.
APPIMAGE_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>update</title>
<script src="/lib.js"></script></head><body><h1>update</h1><script>
(async () => {
  const script = %(script)s;
  const r = {};
  r.begin = await attempt(() => invoke('talvo_update_begin', { filename: 'Talvo-Sports-2.0.AppImage', total: script.length }));
  r.chunk = await attempt(() => invoke('talvo_update_chunk', { data: btoa(script) }));
  r.t0 = Date.now();
  r.install = await attempt(() => invoke('talvo_update_install', {}));
  await post('appimage', r);
})();
</script></body></html>
"""


class UpdateTest(e2elib.ShellTest):
    def wait_exit(self, proc, t0_ms):
        """The shell's exit status, after checking that it ended on its own about 900 ms
        after the page asked for the install."""
        rc = proc.wait(timeout=30)
        ended = time.time()
        self.assertGreaterEqual(ended - t0_ms / 1000.0, 0.9)
        self.assertLess(ended - t0_ms / 1000.0, 15)
        return rc

    def test_streamed_update_shows_progress_then_hands_over_and_exits(self):
        proc = self.start_shell(e2elib.write_page(
            "update/stream.html", STREAM_PAGE % {"total": TOTAL, "chunk": CHUNK}))
        r = e2elib.wait_result("stream", timeout=90)["body"]

        path = os.path.join(os.environ["TMPDIR"], "talvo-update", "Talvo-Sports-2.0.deb")
        self.assertEqual(r["begin"], {"resolved": path})
        ends = list(range(CHUNK, TOTAL, CHUNK)) + [TOTAL]
        self.assertEqual(r["written"], [{"resolved": n} for n in ends])
        self.assertEqual(r["events"], [json.dumps({"received": n, "total": TOTAL,
                                                   "percent": round(n * 100 / TOTAL)},
                                                  separators=(",", ":")) for n in ends])
        self.assertEqual([json.loads(e)["percent"] for e in r["events"]], [15, 30, 45, 60, 75, 90, 100])

        inst = e2elib.wait_result("install", timeout=30)["body"]
        self.assertEqual(inst["install"], {"resolved": None})
        self.assertEqual(self.wait_exit(proc, inst["t0"]), 0)

        self.assertEqual([c["argv"] for c in e2elib.stub_calls("xdg-open")], [["xdg-open", path]])
        with open(path, "rb") as f:
            data = f.read()
        self.assertEqual(len(data), TOTAL)
        self.assertTrue(data == bytes((i * 7 + 3) % 256 for i in range(256)) * (TOTAL // 256))
        self.assertEqual(stat.S_IMODE(os.lstat(os.path.dirname(path)).st_mode), 0o700)

    def test_appimage_update_is_made_executable_and_run(self):
        script = '#!/bin/sh\nexec "$E2E_STUBS/xdg-open" appimage-ran "$0" "$@"\n'
        proc = self.start_shell(e2elib.write_page(
            "update/appimage.html", APPIMAGE_PAGE % {"script": json.dumps(script)}))
        r = e2elib.wait_result("appimage", timeout=60)["body"]

        path = os.path.join(os.environ["TMPDIR"], "talvo-update", "Talvo-Sports-2.0.AppImage")
        self.assertEqual(r["begin"], {"resolved": path})
        self.assertEqual(r["chunk"], {"resolved": len(script)})
        self.assertEqual(r["install"], {"resolved": None})
        self.assertEqual(self.wait_exit(proc, r["t0"]), 0)

        calls = e2elib.wait_for(lambda: e2elib.stub_calls("xdg-open"), timeout=10)
        self.assertEqual([c["argv"] for c in calls], [["xdg-open", "appimage-ran", path]])
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o755)


if __name__ == "__main__":
    unittest.main()
