#!/usr/bin/env bash
# Milliseconds to build the view of the largest menu trees allowed, in their costliest shapes.
# Usage: bench/menu.sh BUILD_DIR [benchmark flags]   (as root: it runs inside the test sandbox for a display)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-test}
shift || true
exec "$top/tests/e2e/sandbox/run.sh" -- "$build/bench/menu_view" "$@"
