#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need. Quiet when all of
# them are already there. Usage: tools/setup-deps.sh [--tests]
set -euo pipefail

packages=(cmake g++ make pkg-config zlib1g-dev libzip-dev libexpat1-dev
          libwxgtk3.2-dev libwxgtk-webview3.2-dev xdg-utils
          libgtk-3-dev libwebkit2gtk-4.0-dev)
if [[ "${1:-}" == "--tests" ]]; then
    packages+=(clang libclang-rt-dev googletest libgtest-dev xvfb xauth
               python3 libreoffice-writer-nogui zip unzip p7zip-full imagemagick openbox)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    SUDO=""
    if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
