#!/usr/bin/env bash
# Median bridge round trip beside a raw script-message echo, in microseconds per call; the first
# call of fresh documents (the key request); messages at the size bound (see bridge_roundtrip.cpp).
# Usage: bench/bridge.sh BUILD_DIR   (as root: it runs inside the test sandbox for a display)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-test}
exec "$top/tests/e2e/sandbox/run.sh" -- "$build/bench/bridge_roundtrip"
