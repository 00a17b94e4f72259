#!/usr/bin/python3
"""The test server inside the e2e sandbox: plays every platform host over HTTPS (443, 8443) and
plain HTTP (80) in one process. Routes: see tests/e2e/README.md.

server.py --cert C --key K --www DIR --www-run DIR --results DIR --log FILE [--ready FILE]
"""
import argparse
import http.server
import json
import mimetypes
import os
import ssl
import sys
import threading
import time
import traceback
import urllib.parse

BLOCK = 64 * 1024
# Byte i of a blob is (i * 7 + 3) % 256; the pattern repeats every 256 bytes, so every 64 KiB
# block of a blob is this one.
BLOB_BLOCK = bytes((i * 7 + 3) % 256 for i in range(BLOCK))

TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".json": "application/json",
    ".txt": "text/plain; charset=utf-8",
    ".svg": "image/svg+xml",
    ".png": "image/png",
}


class Log:
    def __init__(self, path):
        self.f = open(path, "a", buffering=1, encoding="utf-8")
        self.lock = threading.Lock()
        self.t0 = time.monotonic()

    def __call__(self, msg):
        with self.lock:
            self.f.write("[%9.3f] %s\n" % (time.monotonic() - self.t0, msg))


class State:
    """Scripts and records, shared by every listener."""

    def __init__(self):
        self.lock = threading.Lock()
        self.scripts = {}  # (METHOD, path) -> {"responses": [...], "next": int}
        self.records = []

    def reset(self):
        with self.lock:
            self.scripts.clear()
            self.records.clear()

    def set_script(self, method, path, responses):
        with self.lock:
            self.scripts[(method, path)] = {"responses": responses, "next": 0}

    def take(self, method, path):
        """The next scripted answer for method and path (the last one repeats), or None."""
        with self.lock:
            s = self.scripts.get((method, path))
            if s is None:
                return None
            r = s["responses"][min(s["next"], len(s["responses"]) - 1)]
            s["next"] += 1
            return r

    def is_scripted(self, path):
        with self.lock:
            return any(p == path for _, p in self.scripts)

    def record(self, rec):
        with self.lock:
            self.records.append(rec)

    def received(self, path):
        with self.lock:
            return [r for r in self.records if path is None or r["path"] == path]


def check_response(r):
    if not isinstance(r, dict):
        raise ValueError("a response is an object")
    status = r.get("status", 200)
    if not isinstance(status, int) or not 100 <= status <= 599:
        raise ValueError("status must be an integer 100..599")
    if "json" in r and "body" in r:
        raise ValueError("a response has json or body, not both")
    if "body" in r and not isinstance(r["body"], str):
        raise ValueError("body must be text")
    headers = r.get("headers", {})
    if not isinstance(headers, dict) or not all(isinstance(v, str) for v in headers.values()):
        raise ValueError("headers must be an object of strings")
    delay = r.get("delay_ms", 0)
    if not isinstance(delay, (int, float)) or delay < 0:
        raise ValueError("delay_ms must be a number >= 0")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # headers and body go out in separate writes; with Nagle's algorithm a client's delayed ACK
    # holds the body back 40 ms
    disable_nagle_algorithm = True
    server_version = "talvo-e2e"
    sys_version = ""

    # --- plumbing -------------------------------------------------------------------------------

    def log_message(self, fmt, *args):
        headers = getattr(self, "headers", None)
        host = headers.get("Host", "-") if headers is not None else "-"
        self.server.log("%s %s %s" % (self.server.name, host, fmt % args))

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError, TimeoutError) as e:
            self.server.log("%s connection ended: %s" % (self.server.name, e))
            self.close_connection = True

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self.dispatch
        raise AttributeError(name)

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            parts = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(parts)
                parts.append(self.rfile.read(size))
                self.rfile.readline()
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n > 0 else b""

    def send(self, status, body=b"", ctype="text/plain; charset=utf-8", headers=None):
        self.send_response(status)
        names = {k.lower() for k in (headers or {})}
        if "content-type" not in names and (body or ctype != "text/plain; charset=utf-8"):
            self.send_header("Content-Type", ctype)
        if "cache-control" not in names:
            self.send_header("Cache-Control", "no-store")
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_json(self, status, value, headers=None):
        self.send(status, json.dumps(value).encode(), "application/json", headers)

    def scheme(self):
        return "https" if self.server.tls else "http"

    # --- routes ---------------------------------------------------------------------------------

    def dispatch(self):
        try:
            self.route()
        except (ConnectionError, ssl.SSLError, TimeoutError):
            raise
        except Exception:
            self.server.log("%s handler failed:\n%s" % (self.server.name, traceback.format_exc()))
            self.close_connection = True
            try:
                self.send(500, b"server error\n")
            except Exception:
                pass

    def route(self):
        u = urllib.parse.urlsplit(self.path)
        path, query = u.path, u.query
        q = urllib.parse.parse_qs(query, keep_blank_values=True)
        body = self.read_body()
        method = self.command
        state = self.server.state

        if path.startswith("/__control/"):
            return self.control(method, path, q, body)

        if path.startswith("/api/") or state.is_scripted(path):
            headers = {}
            for k, v in self.headers.items():
                k = k.lower()
                headers[k] = headers[k] + ", " + v if k in headers else v
            state.record({"method": method, "path": path, "query": query, "headers": headers,
                          "body": body.decode("utf-8", "replace")})
            r = state.take(method, path)
            if r is not None:
                return self.scripted(r)
            if method == "GET" and path == "/api/sso/session":
                return self.sso_session(q)
            if path.startswith("/api/"):
                return self.send(404, b"not scripted\n")

        if path == "/result":
            if method == "OPTIONS":
                return self.send(204, headers={"Access-Control-Allow-Origin": "*",
                                               "Access-Control-Allow-Methods": "POST",
                                               "Access-Control-Allow-Headers": "*"})
            if method != "POST":
                return self.send(405, b"POST only\n")
            return self.result(q, body)
        if method not in ("GET", "HEAD"):
            return self.send(405, b"GET only\n")
        if path == "/blob":
            return self.blob(q)
        if path == "/slow":
            time.sleep(int(q.get("ms", ["1000"])[0]) / 1000.0)
            return self.static(q.get("f", ["index.html"])[0])
        return self.static(urllib.parse.unquote(path))

    def control(self, method, path, q, body):
        state = self.server.state
        if path == "/__control/reset" and method == "POST":
            state.reset()
            return self.send_json(200, {"ok": True})
        if path == "/__control/script" and method == "POST":
            try:
                spec = json.loads(body)
                m = spec.get("method", "POST")
                p = spec["path"]
                responses = spec["responses"]
                if not isinstance(m, str) or not isinstance(p, str) or not p.startswith("/"):
                    raise ValueError("method and path must be text, path starting with /")
                if p.startswith("/__control/"):
                    raise ValueError("control routes cannot be scripted")
                if not isinstance(responses, list) or not responses:
                    raise ValueError("responses must be a non-empty list")
                for r in responses:
                    check_response(r)
            except (ValueError, KeyError, TypeError, AttributeError) as e:
                return self.send_json(400, {"error": "bad script: %s" % e})
            state.set_script(m.upper(), p, responses)
            return self.send_json(200, {"ok": True})
        if path == "/__control/received" and method == "GET":
            return self.send_json(200, state.received(q["path"][0] if "path" in q else None))
        return self.send(404, b"no such control route\n")

    def scripted(self, r):
        if r.get("delay_ms"):
            time.sleep(r["delay_ms"] / 1000.0)
        headers = r.get("headers", {})
        if "json" in r:
            return self.send(r.get("status", 200), json.dumps(r["json"]).encode(),
                             "application/json", headers)
        return self.send(r.get("status", 200), r.get("body", "").encode(), headers=headers)

    def sso_session(self, q):
        nxt = urllib.parse.urlsplit(q.get("next", ["/"])[0])
        # only the path and query of "next": the answer never leaves the host that was asked
        target = (nxt.path if nxt.path.startswith("/") else "/" + nxt.path)
        if nxt.query:
            target += "?" + nxt.query
        host = self.headers.get("Host", "app.talvo.test")
        return self.send(302, headers={"Location": "%s://%s%s" % (self.scheme(), host, target)})

    def result(self, q, body):
        tag = q.get("tag", [""])[0]
        if not tag or tag.startswith(".") or not all(c.isalnum() or c in "-_." for c in tag):
            return self.send(400, b"tag: letters, digits, - _ . only\n")
        rec = {"host": self.headers.get("Host"), "origin": self.headers.get("Origin"),
               "body": body.decode("utf-8", "replace")}
        results = self.server.results
        tmp = os.path.join(results, ".%s.%d.tmp" % (tag, threading.get_ident()))
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(rec, f)
        os.replace(tmp, os.path.join(results, tag + ".json"))
        self.server.log("result %s from %s: %s" % (tag, rec["host"], rec["body"][:300]))
        return self.send(200, b"ok\n", headers={"Access-Control-Allow-Origin": "*"})

    def blob(self, q):
        try:
            size = int(q.get("size", ["0"])[0])
            status = int(q.get("status", ["200"])[0])
            delay = int(q.get("chunk_delay_ms", ["0"])[0]) / 1000.0
            if size < 0 or not 100 <= status <= 599 or delay < 0:
                raise ValueError
        except ValueError:
            return self.send(400, b"bad blob parameters\n")
        chunked = q.get("cl", ["1"])[0] == "0"
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Cache-Control", "no-store")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        if self.command == "HEAD":
            return
        sent = 0
        while sent < size:
            n = min(BLOCK, size - sent)
            data = BLOB_BLOCK[:n]
            if chunked:
                self.wfile.write(b"%x\r\n%s\r\n" % (n, data))
            else:
                self.wfile.write(data)
            sent += n
            if delay and n == BLOCK:
                self.wfile.flush()
                time.sleep(delay)
        if chunked:
            self.wfile.write(b"0\r\n\r\n")

    def static(self, name):
        name = name.lstrip("/") or "index.html"
        parts = name.split("/")
        if any(p in ("", ".", "..") for p in parts) or "\0" in name:
            return self.send(404, b"not found\n")
        for root in self.server.www:
            path = os.path.join(root, *parts)
            if os.path.isdir(path):
                path = os.path.join(path, "index.html")
            if os.path.isfile(path):
                ext = os.path.splitext(path)[1].lower()
                ctype = TYPES.get(ext) or mimetypes.guess_type(path)[0] or "application/octet-stream"
                with open(path, "rb") as f:
                    return self.send(200, f.read(), ctype)
        return self.send(404, b"not found\n")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, in the worker thread: a stalled client cannot block accept().
        if self.tls:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as e:
                self.log("%s tls handshake failed from %s: %s" % (self.name, client_address[0], e))
                return
        self.RequestHandlerClass(request, client_address, self)

    def handle_error(self, request, client_address):
        self.log("%s error from %s:\n%s" % (self.name, client_address[0], traceback.format_exc()))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bind", default="127.0.0.1")
    ap.add_argument("--https-ports", default="443,8443")
    ap.add_argument("--http-ports", default="80")
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--www", required=True)
    ap.add_argument("--www-run", required=True)
    ap.add_argument("--results", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--ready")
    a = ap.parse_args()

    log = Log(a.log)
    state = State()
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(a.cert, a.key)
    tls.set_alpn_protocols(["http/1.1"])
    servers = []
    for ports, ctx in ((a.https_ports, tls), (a.http_ports, None)):
        for port in filter(None, ports.split(",")):
            s = Server((a.bind, int(port)), Handler)
            s.name = "%s:%s" % ("https" if ctx else "http", port)
            s.tls, s.log, s.state = ctx, log, state
            s.www = [os.path.abspath(a.www), os.path.abspath(a.www_run)]
            s.results = os.path.abspath(a.results)
            servers.append(s)
    for s in servers:
        threading.Thread(target=s.serve_forever, name=s.name, daemon=True).start()
    log("listening: %s (pid %d)" % (", ".join(s.name for s in servers), os.getpid()))
    if a.ready:
        with open(a.ready + ".tmp", "w") as f:
            f.write(str(os.getpid()))
        os.replace(a.ready + ".tmp", a.ready)
    threading.Event().wait()


if __name__ == "__main__":
    main()
