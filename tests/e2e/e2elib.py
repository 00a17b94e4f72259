"""Helpers for end-to-end tests; they run inside tests/e2e/sandbox/run.sh, which sets E2E_*.

The test server plays every test host; its control routes are reached over HTTPS and verified
against the sandbox's CA bundle (the system bundle plus the run's test CA).
"""
import http.client
import json
import os
import signal
import ssl
import subprocess
import sys
import time
import unittest
import urllib.parse

APP_HOST = "app.talvo.test"
CONTROL = "https://%s" % APP_HOST


def _env(name):
    """The sandbox's variable NAME; a clear error when run outside the sandbox."""
    try:
        return os.environ[name]
    except KeyError:
        raise RuntimeError("%s is not set: run inside tests/e2e/sandbox/run.sh" % name) from None


class Response:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def text(self):
        return self.body.decode("utf-8", "replace")

    def json(self):
        return json.loads(self.body)


_tls = None


def _default_tls():
    # loading the system bundle takes tens of milliseconds: once per process
    global _tls
    if _tls is None:
        _tls = ssl.create_default_context()
    return _tls


def fetch(url, method="GET", body=None, headers=None, timeout=30, context=None):
    """One request, no redirects followed, no proxy; HTTPS verified against the system bundle
    (or CONTEXT). BODY: bytes, text, or a value sent as JSON. Returns a Response; headers are a
    dict with lower-case names."""
    u = urllib.parse.urlsplit(url)
    hdrs = dict(headers or {})
    if body is not None and not isinstance(body, (bytes, str)):
        body = json.dumps(body)
        hdrs.setdefault("Content-Type", "application/json")
    if isinstance(body, str):
        body = body.encode()
    if u.scheme == "https":
        conn = http.client.HTTPSConnection(u.hostname, u.port or 443, timeout=timeout,
                                           context=context or _default_tls())
    else:
        conn = http.client.HTTPConnection(u.hostname, u.port or 80, timeout=timeout)
    try:
        conn.request(method, (u.path or "/") + ("?" + u.query if u.query else ""), body, hdrs)
        r = conn.getresponse()
        data = r.read()
        return Response(r.status, {k.lower(): v for k, v in r.getheaders()}, data)
    finally:
        conn.close()


def url(path, host=APP_HOST, scheme="https", port=None):
    """The address of PATH on a test host."""
    netloc = host if port is None else "%s:%d" % (host, port)
    return "%s://%s/%s" % (scheme, netloc, path.lstrip("/"))


def _control(method, route, body=None):
    r = fetch(CONTROL + route, method, body)
    if r.status != 200:
        raise RuntimeError("%s %s: %d %s" % (method, route, r.status, r.text()))
    return r.json()


# --- the test server ----------------------------------------------------------------------------

def reset():
    """The server forgets every script and every record."""
    _control("POST", "/__control/reset")


def script(path, *responses, method="POST"):
    """The answers for METHOD and PATH, used in order, the last one repeated. Each response:
    {"status": 200, "json": value} or {"status": 500, "body": "text"}, optionally "headers"
    and "delay_ms"."""
    _control("POST", "/__control/script",
             {"method": method, "path": path, "responses": list(responses)})


def received(path=None):
    """The requests to PATH (without one: every recorded request), in arrival order:
    [{"method", "path", "query" (raw text), "headers" (lower-case names), "body" (text)}]."""
    query = "?" + urllib.parse.urlencode({"path": path}) if path is not None else ""
    return _control("GET", "/__control/received" + query)


def write_page(name, html):
    """Writes a page into this run's page folder; returns its address on app.talvo.test."""
    parts = name.split("/")
    if any(p in ("", ".", "..") for p in parts):
        raise ValueError("bad page name %r" % name)
    path = os.path.join(_env("E2E_WWW_RUN"), *parts)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(html)
    return url(name)


# --- results posted by pages ----------------------------------------------------------------------

def _result_path(tag):
    return os.path.join(_env("E2E_RESULTS"), tag + ".json")


def clear_result(tag):
    try:
        os.unlink(_result_path(tag))
    except FileNotFoundError:
        pass


def clear_results():
    d = _env("E2E_RESULTS")
    for n in os.listdir(d):
        if n.endswith(".json"):
            os.unlink(os.path.join(d, n))


def wait_result(tag, timeout=30, missing_ok=False):
    """The record a page posted to /result?tag=TAG: {"host", "origin", "body"}, with "body"
    parsed when it is JSON. When none comes within TIMEOUT seconds: None with MISSING_OK,
    else AssertionError."""
    path = _result_path(tag)
    deadline = time.monotonic() + timeout
    while True:
        try:
            with open(path, encoding="utf-8") as f:
                rec = json.load(f)
            break
        except FileNotFoundError:
            if time.monotonic() > deadline:
                if missing_ok:
                    return None
                raise AssertionError("no result %r within %s s" % (tag, timeout)) from None
            time.sleep(0.05)
    try:
        rec["body"] = json.loads(rec["body"])
    except (ValueError, TypeError):
        pass
    return rec


def wait_for(pred, timeout=10, interval=0.05, what=None):
    """PRED's first truthy value; AssertionError when there is none within TIMEOUT seconds."""
    deadline = time.monotonic() + timeout
    while True:
        v = pred()
        if v:
            return v
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %s s waiting for %s" % (timeout, what or pred))
        time.sleep(interval)


# --- the shell ----------------------------------------------------------------------------------

def shell_env(env=None):
    """This environment with ENV added (a value of None removes the variable)."""
    e = dict(os.environ)
    for k, v in (env or {}).items():
        if v is None:
            e.pop(k, None)
        else:
            e[k] = v
    return e


def start_shell(*args, env=None, cwd=None):
    """Starts $TALVO_BIN ARGS in its own process group, standard output and error captured to
    files in the run folder (see shell_output). ENV adds to the environment (a value of None
    removes the variable); CWD defaults to HOME."""
    binary = os.environ.get("TALVO_BIN")
    if not binary:
        raise RuntimeError("TALVO_BIN is not set (ctest sets it to the built talvo-sports)")
    run = _env("E2E_RUN")
    e = shell_env(env)
    n = 1
    while os.path.exists(os.path.join(run, "shell-%d.stderr" % n)):
        n += 1
    out_path = os.path.join(run, "shell-%d.stdout" % n)
    err_path = os.path.join(run, "shell-%d.stderr" % n)
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        proc = subprocess.Popen([binary, *args], stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                env=e, cwd=cwd or e.get("HOME"), start_new_session=True)
    proc.stdout_path, proc.stderr_path = out_path, err_path
    return proc


def shell_output(proc):
    """(stdout, stderr) of a shell started by start_shell, as text so far."""
    def read(p):
        with open(p, "rb") as f:
            return f.read().decode("utf-8", "replace")
    return read(proc.stdout_path), read(proc.stderr_path)


def stop(proc, timeout=10):
    """Terminates PROC (SIGTERM, then SIGKILL after TIMEOUT s), reaps it and ends whatever is
    left of its process group. Returns its exit status (negative: the signal)."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    return proc.returncode


# --- the display --------------------------------------------------------------------------------

def screenshot(path):
    """A PNG of the whole screen; a relative PATH lands in the run folder's shots/. Returns the
    file's path."""
    if not os.path.isabs(path):
        path = os.path.join(_env("E2E_RUN"), "shots", path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["import", "-window", "root", path], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
    return path


def xdotool(*args, timeout=30):
    """Runs xdotool ARGS; returns its standard output, stripped. Raises on a non-zero exit."""
    r = subprocess.run(["xdotool", *map(str, args)], stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=timeout)
    if r.returncode != 0:
        raise RuntimeError("xdotool %s: exit %d: %s" % (" ".join(map(str, args)), r.returncode,
                                                        r.stderr.strip()))
    return r.stdout.strip()


IDENTIFIER = "io.talvo.desktop.sports"


def visible_windows():
    """The shell's visible X windows (ids as text), none when there are none."""
    try:
        return xdotool("search", "--onlyvisible", "--class", IDENTIFIER).split()
    except RuntimeError:  # xdotool fails when nothing matches
        return []


def client_geometry(window):
    """Where the X server puts WINDOW's client area on the root window: {"x", "y", "width",
    "height"} (xwininfo; xdotool counts a reparenting window manager's frame twice)."""
    out = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True, check=True,
                         timeout=30).stdout
    info = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
    get = lambda k: int(info[k].strip())
    return {"x": get("Absolute upper-left X"), "y": get("Absolute upper-left Y"),
            "width": get("Width"), "height": get("Height")}


def click_view(rect, window=None):
    """A real pointer click (moved there, button 1) on the middle of RECT, a page's
    getBoundingClientRect() as JSON, in the web view of WINDOW (default: the shell's first visible
    window, waited for). The view fills its window's client area."""
    if window is None:
        window = wait_for(visible_windows, timeout=20, what="the shell's window")[0]
    geo = client_geometry(window)
    x = geo["x"] + int(rect["x"] + rect["width"] / 2)
    y = geo["y"] + int(rect["y"] + rect["height"] / 2)
    xdotool("mousemove", "--sync", x, y, "click", 1)


def wm_state(window):
    """The _NET_WM_STATE atoms of WINDOW (an X window id), e.g. ["_NET_WM_STATE_FOCUSED"]."""
    r = subprocess.run(["xprop", "-id", str(window), "-notype", "_NET_WM_STATE"],
                       capture_output=True, text=True, timeout=30, check=True)
    _, _, atoms = r.stdout.partition("=")
    return [a.strip() for a in atoms.split(",") if a.strip()]


def set_wm_state(window, action, state, state2=None):
    """Asks the window manager, as a pager would, to change WINDOW's _NET_WM_STATE: ACTION is
    "remove", "add" or "toggle"; STATE e.g. "_NET_WM_STATE_MAXIMIZED_VERT"."""
    import ctypes
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.c_void_p]
    x.XFlush.argtypes = x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                    ("pad", ctypes.c_long * 12)]  # up to sizeof(XEvent)

    d = x.XOpenDisplay(None)
    if not d:
        raise RuntimeError("cannot open the display")
    try:
        atom = lambda name: x.XInternAtom(d, name.encode(), 0)
        ev = ClientMessage(type=33, send_event=1, display=d, window=int(window),
                           message_type=atom("_NET_WM_STATE"), format=32)
        ev.data[0] = {"remove": 0, "add": 1, "toggle": 2}[action]
        ev.data[1] = atom(state)
        ev.data[2] = atom(state2) if state2 else 0
        ev.data[3] = 2  # source: a pager
        mask = (1 << 19) | (1 << 20)  # SubstructureNotify | SubstructureRedirect
        if not x.XSendEvent(d, x.XDefaultRootWindow(d), 0, mask, ctypes.byref(ev)):
            raise RuntimeError("XSendEvent failed")
        x.XFlush(d)
    finally:
        x.XCloseDisplay(d)


# --- recording stand-ins ------------------------------------------------------------------------

def stub_calls(name):
    """The calls a stand-in (pkexec, systemctl, spd-say, xdg-open, apt-get) recorded, in order:
    [{"argv", "cwd", "env"}]; "env" holds only the recorded variables that were set."""
    try:
        with open(os.path.join(_env("E2E_STUB_LOG_DIR"), name + ".jsonl"), encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def clear_stub_calls():
    d = _env("E2E_STUB_LOG_DIR")
    for n in os.listdir(d):
        if n.endswith(".jsonl"):
            os.unlink(os.path.join(d, n))


# --- unittest -----------------------------------------------------------------------------------

class ShellTest(unittest.TestCase):
    """Each test starts from a server without scripts or records, empty stand-in logs and no
    results. Shells started with self.start_shell are stopped after the test; on a failure the
    screen is saved first, as shots/<test id>.png in the run folder."""

    def setUp(self):
        super().setUp()
        self.shells = []
        reset()
        clear_stub_calls()
        clear_results()

    def start_shell(self, *args, env=None, cwd=None):
        proc = start_shell(*args, env=env, cwd=cwd)
        self.shells.append(proc)
        return proc

    def failed(self):
        """Whether this test (or one of its subtests) has failed so far."""
        result = getattr(getattr(self, "_outcome", None), "result", None)
        return any(t is self or getattr(t, "test_case", None) is self
                   for t, _ in getattr(result, "failures", []) + getattr(result, "errors", []))

    def tearDown(self):
        if self.failed():
            try:
                sys.stderr.write("\nscreenshot: %s\n" % screenshot(self.id() + ".png"))
            except Exception as e:
                sys.stderr.write("\nno screenshot: %s\n" % e)
            for p in self.shells:
                sys.stderr.write("shell output: %s %s\n" % (p.stdout_path, p.stderr_path))
        for p in self.shells:
            stop(p)
        super().tearDown()
