#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# Run as root; packages already present are left alone.
set -euo pipefail

packages=(
  # building
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev
  nlohmann-json3-dev libbrotli-dev libidn2-dev libpcre2-dev libcairo2-dev libpng-dev
  binutils-mingw-w64-x86-64
  libgtest-dev libgmock-dev libbenchmark-dev
  # running without a desktop, and the end-to-end tests
  xvfb xauth dbus dbus-x11 x11-utils xdotool wmctrl openbox imagemagick fonts-dejavu-core
  python3 python3-gi gir1.2-glib-2.0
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
  echo "Run this script as root (or with sudo) to install them." >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
