#!/usr/bin/env bash
# Installs what building, running and testing tavrel needs on Debian 12,
# only where it is missing. Root (or sudo) is needed for the install.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-private-dev libgl-dev libgtest-dev googletest
  qt6-httpserver-dev qt6-websockets-dev
  iproute2 iputils-ping nftables
  xvfb xauth xterm imagemagick
  weston qt6-wayland
  qt6-qpa-plugins dbus-daemon dbus-bin at-spi2-core python3-pyatspi gir1.2-atspi-2.0
  tftp-hpa tftpd-hpa telnet xdg-utils
  clang libclang-rt-14-dev
  fonts-liberation2
  chromium chromium-driver python3-selenium curl
  # The page script's device-text test runs its function in node.
  nodejs
  dpkg-dev fakeroot file desktop-file-utils appstream man-db lintian
  # The rights helper: capabilities; setcap/getcap for its lab test and the
  # package check; tcpdump to see in the lab which link its frames reach.
  libcap-dev libcap2-bin tcpdump
  # serve's tests: a real Prometheus and promtool, a real Alertmanager and amtool.
  prometheus prometheus-alertmanager curl systemd
  # serve's web configuration: its YAML, gzip, bcrypt; openssl makes the
  # tests' certificates.
  libyaml-cpp-dev zlib1g-dev libcrypt-dev openssl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # tftpd-hpa's package starts a system-wide server; the lab starts its own.
  # So do prometheus's and prometheus-alertmanager's; the serve tests start
  # their own, as plain processes.
  if command -v systemctl >/dev/null 2>&1; then
    for service in tftpd-hpa prometheus prometheus-alertmanager; do $SUDO systemctl disable --now "$service" >/dev/null 2>&1 || true; done
  fi
fi
