#!/usr/bin/env bash
# Installs what is missing, builds the shell for the test hosts and runs every test
# (unit, page-script and end-to-end in the hermetic sandbox), then the fuzz targets for a short
# while (tools/fuzz.sh). Arguments go to ctest and leave the fuzz step out. Needs root for the
# sandbox's namespaces.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/packages.sh"
install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
build="$top/build-test"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVO_WERROR=ON \
  -DTALVO_PLATFORM_HOST=app.talvo.test -DTALVO_SECOND_HOST=accounts.talvo.test
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"${TALVO_TEST_JOBS:-4}" "$@"
if [ $# -eq 0 ]; then
  "$top/tools/fuzz.sh"
fi
