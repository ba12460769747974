#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz/ and tests/url/ with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer into build-fuzz/ (or
# $FUZZ_BUILD_DIR), and runs each for a bounded time, several at once, starting
# from its committed corpus.
# Fails on any crash, leak, time-out or failed check of a target; the input that
# found it is kept under build-fuzz/runs/<target>/findings/ (commit it to the
# target's corpus/<target>/ beside its source with the fix, so that it is replayed
# by every test run).
#
#   FUZZ_SECONDS  how long each target runs (default 30)
#   FUZZ_JOBS     how many targets run at once (default: half the processors)
#   FUZZ_TARGETS  which targets run (default: all), e.g. "fuzz_url fuzz_json"
#   BUILD_JOBS    how many compile jobs build them (default: the build tool's own)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-30}"
jobs="${FUZZ_JOBS:-$(( ($(nproc) + 1) / 2 ))}"

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUELLMARCH_FUZZ=ON -DQUELLMARCH_BUILD_GTK=OFF -DQUELLMARCH_BUILD_BENCH=OFF >/dev/null
build_args=()
if [ -n "${BUILD_JOBS:-}" ]; then
  build_args+=(-j "$BUILD_JOBS")
fi
cmake --build "$build_dir" --target fuzz_targets "${build_args[@]}"

if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=()
  for program in "$build_dir"/tests/{fuzz,url}/fuzz_*; do
    [ -f "$program" ] && [ -x "$program" ] && targets+=("$(basename "$program")")
  done
  # A target moved between the two folders leaves its old program in an older
  # build folder: each name runs once.
  read -r -a targets <<<"$(printf '%s\n' "${targets[@]}" | sort -u | tr '\n' ' ')"
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "No fuzz targets were built." >&2
  exit 1
fi

if [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# One target: a fresh working corpus (new inputs go there), and the committed
# corpus read alongside it.
run_target() {
  local target="$1" run="$build_dir/runs/$1"
  rm -rf "$run"
  mkdir -p "$run/corpus" "$run/findings"
  # The URL library's targets and corpora are in tests/url/, the others in tests/fuzz/.
  local folder=fuzz
  [ -x "$build_dir/tests/url/$target" ] && folder=url
  local corpus=()
  [ -d "$root/tests/$folder/corpus/$target" ] && corpus=("$root/tests/$folder/corpus/$target")
  set +e
  # Inputs up to 4 KiB: the committed corpus holds larger regression inputs, which
  # the corpus replay runs whole; here they are read cut short.
  "$build_dir/tests/$folder/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -use_value_profile=1 \
    -print_final_stats=1 -artifact_prefix="$run/findings/" "$run/corpus" "${corpus[@]}" \
    >"$run/log" 2>&1
  echo $? >"$run/status"
  set -e
}
export -f run_target
export build_dir root seconds

echo "Fuzzing ${#targets[@]} targets for ${seconds} s each, ${jobs} at a time."
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target "$@"' _ {}

failed=()
printf '%-22s %8s %12s %10s %8s %s\n' target status executions "exec/s" cov features
for target in "${targets[@]}"; do
  run="$build_dir/runs/$target"
  status="$(cat "$run/status" 2>/dev/null || echo 1)"
  executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log" | tail -1)"
  speed="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$run/log" | tail -1)"
  coverage="$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$run/log" | tail -1 || true)"
  printf '%-22s %8s %12s %10s %8s %s\n' "$target" "$([ "$status" = 0 ] && echo ok || echo FAILED)" \
    "${executions:--}" "${speed:--}" "$(echo "$coverage" | awk '{print $2}')" "$(echo "$coverage" | awk '{print $4}')"
  if [ "$status" != 0 ]; then
    failed+=("$target")
  fi
done
for target in "${failed[@]}"; do
  run="$build_dir/runs/$target"
  echo
  echo "== $target failed; its log ends:"
  tail -n 40 "$run/log"
  echo "Inputs that found it: $(ls "$run/findings" 2>/dev/null | sed "s|^|$run/findings/|" | tr '\n' ' ')"
done
[ ${#failed[@]} -eq 0 ]
