#!/usr/bin/env bash
# Installs what is missing, builds the program, starts the sample web application
# on http://localhost:3000 and opens the shell's window on it.
#
# Without a display it runs in a private virtual one (Xvfb), waits until the page
# says that it has loaded and painted, writes a screenshot and says where.
# DEMO_PAINT_TIMEOUT (seconds, default 180) bounds that wait.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
paint_timeout="${DEMO_PAINT_TIMEOUT:-180}"

"$root/scripts/install-deps.sh"
# The demo runs the program only; the test command builds the tests.
BUILD_DIR="$root/build" BUILD_TARGETS=quellmarch-desktop "$root/scripts/build.sh"
binary="$root/build/src/quellmarch-desktop"

session="$(mktemp -d)"
: > "$session/reports.jsonl"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$session"
}
trap cleanup EXIT

# Waits until the command "$2..." succeeds, for at most $1 seconds; fails after.
wait_for() {
  local seconds="$1"; shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# The sample web application. It says "serving" once it listens; when a port is
# taken it ends with its own message, and the demo stops rather than show the
# window on whatever holds the port.
/usr/bin/python3 "$root/sample/server.py" --port 3000 --port 3001 --report-file "$session/reports.jsonl" \
  > "$session/server.out" &
server_pid=$!
pids+=("$server_pid")
server_ready() { grep -q serving "$session/server.out" || ! kill -0 "$server_pid" 2>/dev/null; }
if ! wait_for 60 server_ready || ! kill -0 "$server_pid" 2>/dev/null; then
  echo "The sample web application did not start; the demo stops." >&2
  exit 1
fi

export QUELLMARCH_WEB_URL="${QUELLMARCH_WEB_URL:-http://localhost:3000/}"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "Opening Quellmarch on $QUELLMARCH_WEB_URL (quit from the tray menu or close the window)."
  status=0
  "$binary" "$@" || status=$?
  exit "$status"
fi

# No display: a private desktop session, a screenshot, then the program is ended.
# -noreset: the X server must not reset itself when the last client leaves (the
# wmctrl checks below), or a client that connects meanwhile is lost.
mkdir -m 0700 "$session/runtime"
export XDG_RUNTIME_DIR="$session/runtime" NO_AT_BRIDGE=1 GDK_BACKEND=x11
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3> "$session/display" > /dev/null 2>&1 &
pids+=($!)
if ! wait_for 60 test -s "$session/display"; then
  echo "The virtual display (Xvfb) did not start within 60 s; the demo stops." >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$session/display")"
dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=4 > "$session/bus" 4> "$session/bus.pid"
pids+=("$(cat "$session/bus.pid")")
DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$session/bus")"
export DBUS_SESSION_BUS_ADDRESS
openbox --sm-disable > /dev/null 2>&1 &
pids+=($!)
wait_for 60 wmctrl -m > /dev/null 2>&1 || echo "The window manager did not start within 60 s; going on without it." >&2

echo "No display found: running Quellmarch in a virtual display ($DISPLAY) on $QUELLMARCH_WEB_URL."
"$binary" "$@" &
shell_pid=$!
pids+=("$shell_pid")
started=$SECONDS
page_painted() { grep -q '"step": "painted"' "$session/reports.jsonl" || ! kill -0 "$shell_pid" 2>/dev/null; }
wait_for "$paint_timeout" page_painted || true
if ! kill -0 "$shell_pid" 2>/dev/null; then
  status=0
  wait "$shell_pid" || status=$?
  echo "Quellmarch ended before its page was shown (exit code $status)." >&2
  exit 1
fi
screenshot="$root/build/demo-screenshot.png"
if grep -q '"step": "painted"' "$session/reports.jsonl"; then
  echo "The page has loaded and painted after $((SECONDS - started)) s."
  import -window root "$screenshot"
  echo "Screenshot of the window: $screenshot"
else
  import -window root "$screenshot"
  echo "The page did not say within $paint_timeout s that it had loaded and painted (the sample page says so;" \
       "another page does not). The screenshot may show an empty window: $screenshot" >&2
  exit 1
fi
