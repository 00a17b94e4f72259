#!/bin/bash
# Install-bridge throughput in the e2e sandbox, as root:
#     bench/install_bridge.sh [BUILD_DIR]      (default: build-test, as tools/test.sh builds it)
# TALVO_BIN overrides the shell; BENCH_SIZE_MIB (256) and BENCH_ROUNDS (2) tune the run (the
# sandbox lets these two through). Target: "bridge (slot)" at least 0.8x "fetch+b64".
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=$(dirname "$here")
build=$(realpath -m "${1:-${BUILD_DIR:-$src/build-test}}")
export TALVO_BIN=${TALVO_BIN:-$build/src/main/talvo-sports}
[ -x "$TALVO_BIN" ] || { echo "install_bridge.sh: no shell at $TALVO_BIN (name the build folder or set TALVO_BIN)" >&2; exit 2; }
exec "$src/tests/e2e/sandbox/run.sh" -- python3 "$here/install_bridge.py"
