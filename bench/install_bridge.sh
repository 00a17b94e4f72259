#!/bin/bash
# Install-bridge throughput in the e2e sandbox. TALVO_BIN defaults to the shell of BUILD_DIR
# (default ../build); BENCH_SIZE_MIB (256) and BENCH_ROUNDS (2) tune the run (the sandbox lets
# these two through).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=$(dirname "$here")
export TALVO_BIN=${TALVO_BIN:-${BUILD_DIR:-$src/build}/src/main/talvo-sports}
[ -x "$TALVO_BIN" ] || { echo "install_bridge.sh: no shell at $TALVO_BIN (set TALVO_BIN or BUILD_DIR)" >&2; exit 2; }
exec "$src/tests/e2e/sandbox/run.sh" -- python3 "$here/install_bridge.py"
