#!/usr/bin/env bash
# Configures and builds the program and its tests into build/ (or $BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"

wpt_args=()
if [ -d "$root/../shared/testdata/wpt" ]; then
  wpt_args=("-DWPT_DATA_DIR=$(cd "$root/../shared/testdata/wpt" && pwd)")
fi

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${wpt_args[@]}" "$@"
cmake --build "$build_dir"
