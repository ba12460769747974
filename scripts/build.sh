#!/usr/bin/env bash
# Configures and builds the program and its tests into build/ (or $BUILD_DIR).
# BUILD_TARGETS="a b" builds only those targets (and what they need);
# BUILD_JOBS=N limits the number of parallel compile jobs (default: the build
# tool's own, about one per core). Further arguments go to the configure step.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"

# The web-platform-tests URL and URL Pattern data that the conformance runs read:
# WPT_DATA_DIR when given (a folder that lacks the data then fails those runs),
# else ../shared/testdata/wpt beside the checkout; without either they are skipped.
if [ -n "${WPT_DATA_DIR:-}" ]; then
  wpt_args=("-DWPT_DATA_DIR=$(realpath -m "$WPT_DATA_DIR")")
elif [ -d "$root/../shared/testdata/wpt" ]; then
  wpt_args=("-DWPT_DATA_DIR=$(cd "$root/../shared/testdata/wpt" && pwd)")
else
  wpt_args=("-DWPT_DATA_DIR=")
fi

build_args=()
if [ -n "${BUILD_JOBS:-}" ]; then
  build_args+=(-j "$BUILD_JOBS")
fi
if [ -n "${BUILD_TARGETS:-}" ]; then
  read -r -a targets <<< "$BUILD_TARGETS"
  build_args+=(--target "${targets[@]}")
fi

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${wpt_args[@]}" "$@"
cmake --build "$build_dir" "${build_args[@]}"
