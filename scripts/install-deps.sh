#!/usr/bin/env bash
# Installs the Debian packages a task needs; only missing packages are installed,
# so on a machine that has them all this is quiet.
#
#   scripts/install-deps.sh [GROUP...]      (default: test)
#
# Groups, each including the ones before it where it says so:
#   tool     building the glyphmint tool alone (cmake -DGLYPHMINT_JNI=OFF)
#   build    the tool and the JNI library (adds the JDK's headers)
#   demo     build + what `make demo` reads: the free fonts and fontTools
#   test     demo + what `make test` reads: every typeface the tests open, the
#            real engines and browser, the Java runtime, the packaging tools
#   ci       test + the sanitizer and fuzzing runtimes and debootstrap (.ci/run)
#   bench    build + perf and the optimiser the page-size figures compare with
set -euo pipefail

tool_packages=(
  make g++ cmake pkg-config binutils
  libfreetype-dev libspng-dev zlib1g-dev libdeflate-dev libxxhash-dev
  libcli11-dev libutfcpp-dev libharfbuzz-dev libtomlplusplus-dev nlohmann-json3-dev
  unicode-data
)
build_packages=(openjdk-17-jdk-headless)
demo_packages=(
  python3 python3-fonttools python3-brotli
  fonts-dejavu-core fonts-karla fonts-arphic-gbsn00lp fonts-arphic-gkai00mp
)
test_packages=(
  googletest libgtest-dev libbenchmark-dev
  locales chromium xvfb xauth nodejs strace e2fsprogs
  love godot3
  fonts-dejavu-extra fonts-noto-cjk fonts-ipafont-gothic fonts-nanum fonts-symbola
  fonts-arphic-uming xfonts-wqy xfonts-unifont fonts-unifont xfonts-terminus fonts-noto-color-emoji
  help2man dpkg-dev file bash-completion
)
ci_packages=(clang libclang-rt-14-dev debootstrap)
bench_packages=(linux-perf zopfli)

groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(test)
wanted=()
want_npm=0
for g in "${groups[@]}"; do
  case "$g" in
    tool) wanted+=("${tool_packages[@]}") ;;
    build) wanted+=("${tool_packages[@]}" "${build_packages[@]}") ;;
    demo) wanted+=("${tool_packages[@]}" "${build_packages[@]}" "${demo_packages[@]}") ;;
    test) wanted+=("${tool_packages[@]}" "${build_packages[@]}" "${demo_packages[@]}" "${test_packages[@]}")
          want_npm=1 ;;
    ci) wanted+=("${tool_packages[@]}" "${build_packages[@]}" "${demo_packages[@]}" "${test_packages[@]}"
                 "${ci_packages[@]}")
        want_npm=1 ;;
    bench) wanted+=("${tool_packages[@]}" "${build_packages[@]}" "${demo_packages[@]}" "${bench_packages[@]}") ;;
    *) echo "install-deps: unknown group \"$g\" (groups: tool build demo test ci bench)" >&2; exit 2 ;;
  esac
done

missing=()
for p in $(printf '%s\n' "${wanted[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# The BMFont reader tests install their JavaScript readers with npm: Debian
# packages it apart from nodejs, while other nodejs builds bring their own.
if [ $want_npm -eq 1 ] && ! command -v npm >/dev/null 2>&1; then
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
