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
# Then the Debian package that root builds (make package) is installed with apt on a
# second fresh root, and the installed tool makes a font there; and the tool alone
# (the `tool` preset) is built on a third root that has only the `tool` group.
# Exit 0 when both commands pass, the demo wrote its 55 font files and the package works.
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

roots=()
unmount_root() {
  local r=$1 m
  for m in var/cache/apt/archives root/.npm dev/pts dev proc sys; do umount -l "$r/$m" 2>/dev/null; done
}
cleanup() { local r; for r in "${roots[@]}"; do unmount_root "$r"; done; }
trap cleanup EXIT

# fresh_root DIR: a copy of the bare root in DIR, reaching this machine's package
# sources (name resolution, certificate authorities and npm's setting too), with
# the download caches, /dev, /proc and /sys mounted.
fresh_root() {
  local r=$1
  unmount_root "$r"
  # Never remove a tree that still has a mount in it (rm would go through it).
  if awk -v r="$r/" 'index($2, r) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
    echo "fresh-root-check: $r still has mounts; not removing it"; exit 2
  fi
  rm -rf "$r" && cp -a "$base" "$r"
  cp /etc/resolv.conf "$r/etc/resolv.conf" 2>/dev/null
  cp /etc/apt/sources.list.d/*.sources "$r/etc/apt/sources.list.d/" 2>/dev/null
  cp /etc/apt/sources.list "$r/etc/apt/" 2>/dev/null
  mkdir -p "$r/usr/local/share/ca-certificates" "$r/etc/ssl/certs" "$r/root/.npm"
  cp /usr/local/share/ca-certificates/* "$r/usr/local/share/ca-certificates/" 2>/dev/null
  cp /etc/ssl/certs/ca-certificates.crt "$r/etc/ssl/certs/" 2>/dev/null
  cp /etc/npmrc "$r/etc/npmrc" 2>/dev/null
  roots+=("$r")
  mount --bind "$debs" "$r/var/cache/apt/archives"
  mount --bind "$npm_cache" "$r/root/.npm"
  mount --bind /dev "$r/dev"; mount --bind /dev/pts "$r/dev/pts"
  mount -t proc proc "$r/proc"; mount -t sysfs sys "$r/sys"
}

# in_root DIR COMMAND: COMMAND in bash inside DIR, with a clean environment.
in_root() {
  chroot "$1" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 /bin/bash -c "$2"
}

fresh_root "$work"
# The committed tree only: what a fresh clone holds.
mkdir -p "$work/src/glyphmint"
git -C "$root" archive "$commit" | tar -x -C "$work/src/glyphmint"

start=$(date +%s)
in_root "$work" 'export DEBIAN_FRONTEND=noninteractive; apt-get update -qq && apt-get install -y -qq make >/dev/null' >"$log" 2>&1
# The demo first: it must need no more than what it installs itself.
in_root "$work" 'cd /src/glyphmint && make demo' >>"$log" 2>&1; d=$?
in_root "$work" 'cd /src/glyphmint && make test' >>"$log" 2>&1; t=$?
n=$(find "$work/src/glyphmint/demo-out/fonts" -type f \( -name '*.fnt' -o -name '*.png' -o -name '*.gmnt' \) 2>/dev/null | wc -l)

# The package, built in that root and installed on a second fresh one with apt,
# which brings what it depends on; then the installed tool makes a font.
p=1
deb_root=$cache/work-deb
echo "== package" >>"$log"
if in_root "$work" 'cd /src/glyphmint && make package' >>"$log" 2>&1; then
  deb=$(ls "$work"/src/glyphmint/build/glyphmint_*.deb 2>/dev/null | head -n 1)
  if [ -n "$deb" ]; then
    fresh_root "$deb_root"
    cp "$deb" "$deb_root/tmp/"
    in_root "$deb_root" 'export DEBIAN_FRONTEND=noninteractive; apt-get update -qq &&
      apt-get install -y -qq /tmp/glyphmint_*.deb fonts-dejavu-core >/dev/null' >>"$log" 2>&1 &&
    in_root "$deb_root" 'set -e; glyphmint --version; man_page=$(dpkg -L glyphmint | grep "/man1/glyphmint.1"); test -n "$man_page"
      cd /tmp; glyphmint make /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf --size 24 --chars ascii -o out/hello -q
      test -s out/hello.fnt && test -s out/hello_0.png' >>"$log" 2>&1 && p=0
  fi
fi
# The tool alone on a third fresh root, with only what its group installs: no JDK.
o=1
tool_root=$cache/work-tool
echo "== tool alone" >>"$log"
fresh_root "$tool_root"
mkdir -p "$tool_root/src/glyphmint"
git -C "$root" archive "$commit" | tar -x -C "$tool_root/src/glyphmint"
in_root "$tool_root" 'set -e; export DEBIAN_FRONTEND=noninteractive; apt-get update -qq; apt-get install -y -qq make >/dev/null
  cd /src/glyphmint; bash scripts/install-deps.sh tool; ! command -v javac
  cmake --preset tool >/dev/null; cmake --build build-tool -j "$(nproc)" >/dev/null; build-tool/bin/glyphmint --version' \
  >>"$log" 2>&1 && o=0
secs=$(( $(date +%s) - start ))
if [ $t -ne 0 ] || [ $d -ne 0 ] || [ "$n" -ne 55 ] || [ $p -ne 0 ] || [ $o -ne 0 ]; then
  echo "fresh-root-check: FAILED after ${secs}s: make demo exit $d, make test exit $t, $n of 55 font files, package $([ $p -eq 0 ] && echo works || echo failed), tool alone $([ $o -eq 0 ] && echo builds || echo failed) (whole log: $log)"
  grep -n -i -E 'fail|error|not found|no such' "$log" | grep -v -E 'Failed +0|0 failed' | head -n 40
  exit 1
fi
echo "fresh-root-check: make demo, make test, the package and the tool alone pass on fresh Debian 12 roots (${secs}s; log: $log)"
