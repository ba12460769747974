#!/usr/bin/env bash
# Installs what is missing, builds the program, starts the sample web application
# on http://localhost:3000 and opens the shell's window on it. Without a display
# it runs in a private virtual one (Xvfb), writes a screenshot and says where.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/scripts/install-deps.sh"
BUILD_DIR="$root/build" "$root/scripts/build.sh"
binary="$root/build/src/quellmarch-desktop"

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

/usr/bin/python3 "$root/sample/server.py" --port 3000 --port 3001 &
pids+=($!)
sleep 1

export QUELLMARCH_WEB_URL="${QUELLMARCH_WEB_URL:-http://localhost:3000/}"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "Opening Quellmarch on $QUELLMARCH_WEB_URL (quit from the tray menu or close the window)."
  "$binary" "$@"
  exit $?
fi

# No display: a private desktop session, a screenshot, then the program is ended.
session="$(mktemp -d)"
mkdir -m 0700 "$session/runtime"
export XDG_RUNTIME_DIR="$session/runtime" NO_AT_BRIDGE=1 GDK_BACKEND=x11
Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp > "$session/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 50); do [ -s "$session/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$session/display")"
eval "$(dbus-launch --sh-syntax)"
pids+=("$DBUS_SESSION_BUS_PID")
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)

echo "No display found: running Quellmarch in a virtual display ($DISPLAY) on $QUELLMARCH_WEB_URL."
"$binary" "$@" &
shell_pid=$!
pids+=("$shell_pid")
for _ in $(seq 1 100); do
  xdotool search --onlyvisible --name '^Quellmarch$' >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 3
screenshot="$root/build/demo-screenshot.png"
import -window root "$screenshot"
echo "Screenshot of the window: $screenshot"
kill "$shell_pid" 2>/dev/null || true
