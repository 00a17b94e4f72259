#!/usr/bin/env bash
# Installs what is missing, builds the shell and starts it (arguments go to the shell).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/packages.sh"
install_missing "${BUILD_PACKAGES[@]}"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release -DTALVO_BUILD_TESTS=OFF -DTALVO_BUILD_BENCH=OFF
cmake --build "$top/build" -j"$(nproc)" --target talvo-sports
exec "$top/build/src/main/talvo-sports" "$@"
