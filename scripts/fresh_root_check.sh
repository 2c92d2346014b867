#!/usr/bin/env bash
# The README's two set-up commands on a fresh Debian 12 machine: a minimal root made
# with debootstrap (plus make, as the README assumes), the committed tree copied in,
# then `make demo` and `make test` inside it. A package the tests or the demo need
# that scripts/install-deps.sh does not install fails here, even where the machine
# running the check has it.
#
#   scripts/fresh_root_check.sh [COMMIT]      (default HEAD)
#
# Needs root (debootstrap, chroot, bind mounts) and the Debian archive the host's apt
# uses. The bare root is made once and kept in $GLYPHMINT_FRESH_BASE; every check
# starts from a copy of it. Downloaded .deb files and npm's cache are kept between
# checks (nothing installed is), so a check costs the installs, not the downloads.
# Exit 0 when both commands pass and the demo wrote its 55 font files.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
commit=${1:-HEAD}
cache=${GLYPHMINT_FRESH_CACHE:-/var/tmp/glyphmint-fresh}
base=${GLYPHMINT_FRESH_BASE:-$cache/base}
work=${GLYPHMINT_FRESH_WORK:-$cache/work}
log=${GLYPHMINT_FRESH_LOG:-$cache/check.log}
debs=$cache/apt-archives
npm_cache=$cache/npm

fail() { echo "fresh-root-check: $*"; exit 2; }
[ "$(id -u)" -eq 0 ] || fail "run as root (debootstrap, chroot and bind mounts need it)"
git -C "$root" rev-parse --verify -q "$commit^{commit}" >/dev/null || fail "no commit $commit in $root"
mkdir -p "$cache" "$debs/partial" "$npm_cache"

mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null)
[ -n "$mirror" ] || mirror=$(awk '$1=="deb"{print $2; exit}' /etc/apt/sources.list 2>/dev/null)
[ -n "$mirror" ] || fail "no Debian archive in this machine's apt sources"

if [ ! -x "$base/bin/bash" ]; then
  command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap >/dev/null 2>&1 \
    || fail "debootstrap is not installed and could not be"
  rm -rf "$base"
  echo "fresh-root-check: making a minimal Debian 12 root in $base (once)"
  debootstrap --variant=minbase bookworm "$base" "$mirror" >"$log.debootstrap" 2>&1 \
    || { rm -rf "$base"; fail "debootstrap failed (see $log.debootstrap)"; }
fi

mounts=(var/cache/apt/archives root/.npm dev/pts dev proc sys)
unmount() { for m in "${mounts[@]}"; do umount -l "$work/$m" 2>/dev/null; done; }
unmount
rm -rf "$work" && cp -a "$base" "$work"
# This machine's package sources, name resolution and certificate authorities (and
# npm's setting for them), so the root reaches the same registries.
cp /etc/resolv.conf "$work/etc/resolv.conf" 2>/dev/null
cp /etc/apt/sources.list.d/*.sources "$work/etc/apt/sources.list.d/" 2>/dev/null
cp /etc/apt/sources.list "$work/etc/apt/" 2>/dev/null
mkdir -p "$work/usr/local/share/ca-certificates" "$work/etc/ssl/certs"
cp /usr/local/share/ca-certificates/* "$work/usr/local/share/ca-certificates/" 2>/dev/null
cp /etc/ssl/certs/ca-certificates.crt "$work/etc/ssl/certs/" 2>/dev/null
cp /etc/npmrc "$work/etc/npmrc" 2>/dev/null

# The committed tree only: what a fresh clone holds.
mkdir -p "$work/src/glyphmint" "$work/root/.npm"
git -C "$root" archive "$commit" | tar -x -C "$work/src/glyphmint"

trap unmount EXIT
mount --bind "$debs" "$work/var/cache/apt/archives"
mount --bind "$npm_cache" "$work/root/.npm"
mount --bind /dev "$work/dev"; mount --bind /dev/pts "$work/dev/pts"
mount -t proc proc "$work/proc"; mount -t sysfs sys "$work/sys"

in_root() {
  chroot "$work" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 /bin/bash -c "$1"
}
start=$(date +%s)
in_root 'export DEBIAN_FRONTEND=noninteractive; apt-get update -qq && apt-get install -y -qq make >/dev/null' >"$log" 2>&1
# The demo first: it must need no more than what it installs itself.
in_root 'cd /src/glyphmint && make demo' >>"$log" 2>&1; d=$?
in_root 'cd /src/glyphmint && make test' >>"$log" 2>&1; t=$?
n=$(find "$work/src/glyphmint/demo-out/fonts" -type f \( -name '*.fnt' -o -name '*.png' -o -name '*.gmnt' \) 2>/dev/null | wc -l)
secs=$(( $(date +%s) - start ))
if [ $t -ne 0 ] || [ $d -ne 0 ] || [ "$n" -ne 55 ]; then
  echo "fresh-root-check: FAILED after ${secs}s: make test exit $t, make demo exit $d, $n of 55 font files (whole log: $log)"
  grep -n -i -E 'fail|error|not found|no such' "$log" | grep -v -E 'Failed +0|0 failed' | head -n 40
  exit 1
fi
echo "fresh-root-check: make test and make demo pass on a fresh Debian 12 root (${secs}s; log: $log)"
