#!/usr/bin/env bash
# deps.sh GROUP... - makes sure the Debian packages that the build and the tests need are
# installed. Run as root on Debian it installs what is missing; anywhere else it names
# the missing packages and fails.
set -euo pipefail

packages_for() {
  case "$1" in
    core) echo "cmake make g++ libgtest-dev libgmock-dev libstb-dev perl libpalm-perl pkg-config" ;;
    bench) echo "libbenchmark-dev libjson-perl valgrind" ;;
    bitmap) echo "imagemagick" ;;
    fuzz) echo "clang-14 libclang-rt-14-dev" ;;
    tools) echo "libcli11-dev nlohmann-json3-dev python3 python3-venv python3-setuptools python3-wheel help2man zsh" ;;
    python) echo "python3-pil python3-numpy python3-pandas" ;;  # the binding's picture, array and DataFrame tests
    package) echo "dpkg-dev file" ;;
    handheld) echo "gcc-m68k-linux-gnu qemu-user" ;;
    unicode) echo "unicode-data unicode-cldr-core" ;;  # only to regenerate scripts/Transliteration.inc
    windows) echo "g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386" ;;
    web) echo "emscripten nodejs npm chromium" ;;
    *) echo "deps.sh: unknown group $1" >&2; exit 2 ;;
  esac
}

wanted=()
for group in "$@"; do
  for p in $(packages_for "$group"); do wanted+=("$p"); done
done

missing=()
for p in "${wanted[@]}"; do
  # A nodejs built with its own npm (NodeSource's) conflicts with Debian's npm package:
  # an npm command that is there already counts.
  if [ "$p" = npm ] && command -v npm >/dev/null 2>&1; then continue; fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing: ${missing[*]}"
  for p in "${missing[@]}"; do
    case "$p" in *:i386)
      dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386 ;;
    esac
  done
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  exit 0
fi

echo "Missing packages: ${missing[*]}" >&2
echo "Install them with: sudo apt-get install ${missing[*]}" >&2
exit 1
