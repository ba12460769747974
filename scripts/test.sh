#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: unit,
# conformance and end-to-end tests of the real program and the fuzz targets'
# committed corpora, then the unit and conformance tests and the corpora again
# built with AddressSanitizer and UndefinedBehaviorSanitizer, and last every fuzz
# target under libFuzzer for a bounded time (FUZZ_SECONDS, 30 by default).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

# Without the web-platform-tests data the conformance runs are skipped: say so
# last, where it is seen, however the run ends.
if [ -z "${WPT_DATA_DIR:-}" ] && [ ! -d "$root/../shared/testdata/wpt" ]; then
  wpt_default="$(realpath -m "$root/../shared/testdata/wpt")"
  trap 'echo; echo "Conformance data not found: WPT_DATA_DIR is not set and $wpt_default does not exist, so the URL and URL Pattern conformance runs (url_conformance, urlpattern_conformance) were skipped. Set WPT_DATA_DIR to a folder holding the web-platform-tests files urltestdata.json, toascii.json and urlpatterntestdata.json (see README.md, \"Conformance data\")."' EXIT
fi

"$root/scripts/install-deps.sh"

echo "== Build and test"
BUILD_DIR="$root/build" "$root/scripts/build.sh"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

echo "== Build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
BUILD_DIR="$root/build-sanitize" "$root/scripts/build.sh" -DQUELLMARCH_SANITIZE=ON -DQUELLMARCH_BUILD_GTK=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$jobs"

echo "== Fuzz every input road for ${FUZZ_SECONDS:-30} s each"
"$root/scripts/fuzz.sh"
