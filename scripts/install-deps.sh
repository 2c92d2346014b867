#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# Only missing packages are installed; on a machine that has them all this is quiet.
set -euo pipefail

packages=(
  make g++ cmake pkg-config binutils
  libfreetype-dev libspng-dev zlib1g-dev libxxhash-dev
  libcli11-dev libutfcpp-dev libharfbuzz-dev libtomlplusplus-dev
  openjdk-17-jdk-headless
  googletest libgtest-dev libbenchmark-dev zopfli
  clang libclang-rt-14-dev
  python3 python3-fonttools python3-brotli locales chromium
  fonts-dejavu-core fonts-dejavu-extra fonts-karla fonts-arphic-gbsn00lp fonts-arphic-gkai00mp
  fonts-noto-cjk fonts-ipafont-gothic fonts-nanum fonts-symbola linux-perf
  love godot3 xvfb xauth nodejs strace e2fsprogs
  fonts-arphic-uming xfonts-wqy xfonts-unifont fonts-unifont
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# The BMFont reader tests install their JavaScript readers with npm: Debian
# packages it apart from nodejs, while other nodejs builds bring their own.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
