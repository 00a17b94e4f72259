#!/usr/bin/python3
"""Install-bridge throughput: a package from the local test server streamed by the page script
into the package slot, beside the page merely fetching (and base64-encoding) the same bytes, in
the same shell and run. Runs inside tests/e2e/sandbox/run.sh (bench/install_bridge.sh does that).

Phases, each over the same SIZE bytes, ROUNDS times in turn:
  fetch          the page reads the response body and drops it
  fetch+b64      ... and joins it into 2 MiB flushes and base64-encodes them as the bridge does
  fetch+b64+ipc  ... and sends each flush to talvo_pelmak_chunk with no download begun, so the
                 shell parses and decodes it and answers "no download in progress" (no file work)
  bridge         the install bridge: download, flushes into the slot's file ("verifying" reached)
  bridge+copy    ... until "installed" (the AppImage copy into $HOME/Applications included)
Per phase: wall time from the page's clock, and CPU seconds of the shell's processes (UI,
web content, network) read from /proc at the phase's marks.
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import e2elib  # noqa: E402

MiB = 1 << 20
SIZE = int(os.environ.get("BENCH_SIZE_MIB", "256")) * MiB
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "2"))
NAME = "Talvo-Bench-%d.AppImage"

PAGE = r"""<!doctype html><html><head><meta charset="utf-8"><title>bench</title>
<script src="/lib.js"></script></head><body><h1>install bridge bench</h1>
<script>
const SIZE = %(size)d, ROUNDS = %(rounds)d;
const BLOB = '/blob?size=' + SIZE;
const replies = [];
window.addEventListener('message', (ev) => {
  if (ev.source === window && ev.data && ev.data.talvoPelmakReply === 1) replies.push(ev.data);
});
const mark = (name) => post('mark-' + name, { t: performance.now() });

function base64(bytes) {
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

async function stream(mode) {
  const res = await fetch(BLOB, { credentials: 'include' });
  const reader = res.body.getReader();
  let parts = [], buffered = 0, received = 0, encodeMs = 0, ipcMs = 0, answer = null;
  const flush = async () => {
    if (!buffered) return;
    const t0 = performance.now();
    const all = new Uint8Array(buffered);
    let at = 0;
    for (const p of parts) { all.set(p, at); at += p.length; }
    parts = []; buffered = 0;
    encodeMs += performance.now() - t0;
    // in the bridge's pieces: a flush past two flushes' size goes a flush at a time
    const piece = all.length > 2 * (2 << 20) ? (2 << 20) : all.length;
    for (let at = 0; at < all.length; at += piece) {
      const te = performance.now();
      const data = base64(all.subarray(at, at + piece));
      const t1 = performance.now();
      encodeMs += t1 - te;
      if (mode === 'ipc') {
        try { await invoke('talvo_pelmak_chunk', { data }); answer = 'accepted'; }
        catch (e) { answer = String(e); }
        ipcMs += performance.now() - t1;
      }
    }
  };
  for (;;) {
    const step = await reader.read();
    if (step.done) break;
    received += step.value.length;
    if (mode === 'fetch') continue;
    parts.push(step.value); buffered += step.value.length;
    if (buffered >= (2 << 20)) await flush();
  }
  await flush();
  return { received, encodeMs, ipcMs, answer };
}

async function until(pred) {
  for (;;) { const v = pred(); if (v) return v; await new Promise((r) => setTimeout(r, 5)); }
}

async function bridge(round) {
  const key = 'bench' + round;
  const mine = () => replies.filter((m) => m.key === key);
  window.postMessage({ talvoPelmak: 1, op: 'install', key, url: '/dl/' + round + '/%(name)s'.replace('%%d', round),
                       size: SIZE, kind: 'appimage' }, location.origin);
  await until(() => mine().some((m) => m.state === 'verifying' || m.state === 'failed'));
  const tSlot = performance.now();
  await mark('bridge-' + round + '-end');
  await mark('copy-' + round + '-start');
  const end = await until(() => mine().find((m) => ['installed', 'failed', 'cancelled'].includes(m.state)));
  return { tSlot, end, progress: mine().filter((m) => m.op === 'progress').length };
}

(async () => {
  const out = { rounds: [] };
  try {
    for (let round = 0; round < ROUNDS; round++) {
      const r = {};
      for (const mode of ['fetch', 'b64', 'ipc']) {
        await mark(mode + '-' + round + '-start');
        const t0 = performance.now();
        const s = await stream(mode);
        r[mode] = Object.assign({ ms: performance.now() - t0 }, s);
        await mark(mode + '-' + round + '-end');
      }
      await mark('bridge-' + round + '-start');
      const t0 = performance.now();
      const b = await bridge(round);
      r.bridge = { ms: b.tSlot - t0, progress: b.progress, end: b.end };
      r.copy = { ms: performance.now() - b.tSlot };
      await mark('copy-' + round + '-end');
      out.rounds.push(r);
    }
  } catch (e) {
    out.error = String(e);
  }
  post('bench', out);
})();
</script></body></html>
"""

PHASES = [("fetch", "fetch"), ("b64", "fetch+b64"), ("ipc", "fetch+b64+ipc"),
          ("bridge", "bridge (slot)"), ("copy", "install+copy")]


def cpu_times(pgid):
    """CPU seconds per process of the shell's session, keyed by pid: (name, seconds)."""
    tick = os.sysconf("SC_CLK_TCK")
    out = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid) as f:
                s = f.read()
        except OSError:
            continue
        name = s[s.index("(") + 1:s.rindex(")")]
        fields = s[s.rindex(")") + 2:].split()
        if int(fields[2]) != pgid:  # field 5: process group
            continue
        out[int(pid)] = (name, (int(fields[11]) + int(fields[12])) / tick)
    return out


def role(name):
    # comm is cut to 15 characters: "WebKitWebProces", "WebKitNetworkPr"
    if name.startswith("WebKitWeb"):
        return "web"
    if name.startswith("WebKitNet"):
        return "net"
    return "ui"


def main():
    e2elib.reset()
    e2elib.clear_results()
    for r in range(ROUNDS):
        e2elib.script("/dl/%d/%s" % (r, NAME % r),
                      {"status": 302, "headers": {"Location": "/blob?size=%d" % SIZE}}, method="GET")
    url = e2elib.write_page("app/pelmak-desktop/bench.html",
                            PAGE % {"size": SIZE, "rounds": ROUNDS, "name": NAME})
    results = os.environ["E2E_RESULTS"]
    proc = e2elib.start_shell(url)
    samples = {}
    try:
        marks = ["%s-%d-%s" % (p, r, e) for r in range(ROUNDS) for p, _ in PHASES
                 for e in ("start", "end")]
        pending = list(marks)
        deadline = time.monotonic() + 1800
        while pending and time.monotonic() < deadline:
            m = pending[0]
            if os.path.exists(os.path.join(results, "mark-%s.json" % m)):
                samples[m] = cpu_times(proc.pid)
                pending.pop(0)
                if m.startswith("copy-") and m.endswith("-end"):
                    r = int(m.split("-")[1])
                    try:
                        os.unlink(os.path.join(os.environ["HOME"], "Applications", NAME % r))
                    except FileNotFoundError:
                        pass
                continue
            if os.path.exists(os.path.join(results, "bench.json")) or proc.poll() is not None:
                break
            time.sleep(0.01)
        bench = e2elib.wait_result("bench", timeout=600)["body"]
    finally:
        e2elib.stop(proc)
    if bench.get("error"):
        sys.exit("bench page failed: %s" % bench["error"])

    mib = SIZE / MiB
    print("install bridge bench: %d MiB, %d rounds (one shell, one page)" % (mib, ROUNDS))
    print("%-16s %8s %9s %8s %8s %8s   %s" % ("phase", "round", "MiB/s", "ui cpu", "web cpu",
                                              "net cpu", "notes"))
    best = {}
    for r, rec in enumerate(bench["rounds"]):
        for key, label in PHASES:
            ms = rec[key]["ms"]
            rate = mib / (ms / 1000.0)
            cpu = {"ui": 0.0, "web": 0.0, "net": 0.0}
            a, b = samples.get("%s-%d-start" % (key, r)), samples.get("%s-%d-end" % (key, r))
            if a and b:
                for pid, (name, t) in b.items():
                    cpu[role(name)] += t - a.get(pid, (name, 0.0))[1]
            notes = ""
            if key in ("b64", "ipc"):
                notes = "encode %.0f ms" % rec[key]["encodeMs"]
            if key == "ipc":
                notes += ", ipc %.0f ms, shell said %r" % (rec[key]["ipcMs"], rec[key]["answer"])
            if key == "bridge":
                notes = "%d progress reports" % rec[key]["progress"]
            if key == "copy":
                notes = "ended %s" % rec["bridge"]["end"].get("state")
            print("%-16s %8d %9.1f %8.2f %8.2f %8.2f   %s" % (label, r, rate, cpu["ui"], cpu["web"],
                                                           cpu["net"], notes))
            best[key] = max(best.get(key, 0.0), rate)
    print("best MiB/s: " + ", ".join("%s %.1f" % (label, best[k]) for k, label in PHASES))
    print("ratio bridge / fetch+b64: %.2f; bridge / fetch: %.2f" % (best["bridge"] / best["b64"],
                                                                     best["bridge"] / best["fetch"]))
    for r, rec in enumerate(bench["rounds"]):
        if rec["bridge"]["end"].get("state") != "installed":
            sys.exit("round %d: the bridge ended %r" % (r, rec["bridge"]["end"]))


if __name__ == "__main__":
    main()
