#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer with ASan and UBSan, in build-fuzz/) and runs each of
# them for a while; fuzz/README.md says what each one checks.
#   tools/fuzz.sh [--seconds N] [TARGET...]
# N defaults to 20 (what CI gives each target); TARGET is a name from fuzz/, e.g. url_host.
# What a run learns stays in build-fuzz/fuzz/work/TARGET/corpus, so later runs build on it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=20
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=${2:?--seconds wants a number}; shift 2 ;;
    -h|--help) sed -n '2,6p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
. "$top/tools/packages.sh"
install_missing "${BUILD_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
build="$top/build-fuzz"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVO_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DTALVO_PLATFORM_HOST=app.talvo.test -DTALVO_SECOND_HOST=accounts.talvo.test
cmake --build "$build" -j"$(nproc)" --target fuzz_targets
filter=()
if [ ${#targets[@]} -gt 0 ]; then
  filter=(-R "^fuzz_($(IFS='|'; echo "${targets[*]}"))\$")
fi
# Half the cores: the targets that ask node keep a node process busy beside them.
jobs=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
TALVO_FUZZ_SECONDS=$seconds ctest --test-dir "$build" -L fuzz --output-on-failure -j"$jobs" \
  --timeout $((seconds + 120)) "${filter[@]}"
