"""The recording stand-ins' common part: one JSON line per call in $E2E_STUB_LOG_DIR/<name>.jsonl,
then exit with $E2E_STUB_<NAME>_EXIT (default 0)."""
import json
import os
import sys

ENV = ["APPDIR", "APPIMAGE", "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER",
       "PATH", "HOME"]


def record(name):
    try:
        cwd = os.getcwd()
    except OSError:
        cwd = None
    names = ENV + os.environ.get("E2E_STUB_RECORD_ENV", "").split()
    rec = {"argv": [name] + sys.argv[1:], "cwd": cwd,
           "env": {k: os.environ[k] for k in names if k in os.environ}}
    log_dir = os.environ.get("E2E_STUB_LOG_DIR")
    if not log_dir:
        sys.stderr.write("%s (e2e stand-in): E2E_STUB_LOG_DIR is not set; call not recorded\n" % name)
    else:
        fd = os.open(os.path.join(log_dir, name + ".jsonl"), os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        try:
            os.write(fd, (json.dumps(rec) + "\n").encode())
        finally:
            os.close(fd)


def exit_code(name):
    return int(os.environ.get("E2E_STUB_%s_EXIT" % name.upper().replace("-", "_"), "0"))


def main(name):
    record(name)
    sys.exit(exit_code(name))
