#!/usr/bin/env bash
# Installs the Debian packages Veyra needs to build, run and test. Safe to run again.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  qtbase5-dev
  libqwt-qt5-dev libqt5svg5-dev libqt5opengl5-dev
  libzip-dev libfreexl-dev
  fonts-wqy-zenhei fonts-liberation2
  python3 python3-pymodbus python3-serial-asyncio python3-openpyxl python3-pyftpdlib
  poppler-utils
  libmosquitto-dev libcpp-httplib-dev libsystemd-dev
  mosquitto mosquitto-clients python3-paho-mqtt python3-prometheus-client openssl systemd
  clang libclang-rt-14-dev llvm lld
  dpkg-dev file desktop-file-utils appstream lintian help2man
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
