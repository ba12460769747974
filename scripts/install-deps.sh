#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# Run as root (sudo); packages already present are left alone. When another
# package manager holds the package system's lock, it waits for it (at most
# APT_LOCK_TIMEOUT seconds, default 900) instead of failing.
set -euo pipefail

packages=(
  # building
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libdrm-dev
  nlohmann-json3-dev libbrotli-dev libidn2-dev libpcre2-dev libcairo2-dev libpng-dev
  binutils-mingw-w64-x86-64
  libgtest-dev libgmock-dev libbenchmark-dev
  # the Debian package (its library dependencies are read with dpkg-shlibdeps,
  # the hardening flags given by dpkg-buildflags) and its check with lintian
  dpkg-dev file lintian
  # running without a desktop, and the end-to-end tests
  xvfb xauth dbus dbus-x11 x11-utils xdotool wmctrl openbox imagemagick fonts-dejavu-core
  python3 python3-gi gir1.2-glib-2.0
  # the tray's registration with a real StatusNotifierWatcher (status-notifier-watcher)
  haskell-status-notifier-item-utils
  # a notification server as a user has one: tested against end to end, and,
  # installed, startable on the machine's own session buses, which the tests'
  # private buses must not offer
  dunst gir1.2-pango-1.0
  # the install test: opening a quellmarch:// link as a browser does
  libglib2.0-bin desktop-file-utils
  # the rendering test: the accessibility bus that the program has a session bus start
  at-spi2-core
)
# fuzzing: clang with libFuzzer and the sanitizers' runtimes, and the symbolizer
packages+=(clang-14 libclang-rt-14-dev llvm-14)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "All build and test packages are installed."
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "These packages are missing: ${missing[*]}" >&2
  echo "Run this script as root to install them: sudo bash scripts/install-deps.sh" >&2
  exit 1
fi

lock_timeout="${APT_LOCK_TIMEOUT:-900}"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT

# Runs apt-get; while another package manager (an unattended upgrade, another
# install) holds one of the package system's locks, waits and tries again.
# apt-get waits for the dpkg lock itself with DPkg::Lock::Timeout, but not for
# the package lists' lock that "update" takes, so both are retried here.
apt_get() {
  local deadline=$((SECONDS + lock_timeout)) status
  while :; do
    status=0
    LC_ALL=C apt-get -o "DPkg::Lock::Timeout=$lock_timeout" "$@" 2>&1 | tee "$log" || status=${PIPESTATUS[0]}
    if [ "$status" -eq 0 ] || ! grep -q 'Could not get lock' "$log"; then
      return "$status"
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "Another package manager has held the package system's lock for ${lock_timeout} s;" \
           "try again when it has finished." >&2
      return "$status"
    fi
    echo "Waiting for another package manager to finish..." >&2
    sleep 5
  done
}

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
