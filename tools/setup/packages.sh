#!/usr/bin/env bash
# Installs the Debian packages Tavrel builds and tests with (only those that are missing).
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache git
    juce-modules-source libmysofa-dev libsoxr-dev libssl-dev libcurl4-openssl-dev
    libebur128-dev libgtest-dev netcdf-bin binutils libjpeg-dev libpng-dev libmysofa1 openssl python3
    libfftw3-dev libzita-convolver-dev libseccomp-dev
    xvfb xauth fonts-liberation libxtst-dev
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi
