#!/usr/bin/env bash
# The install: `cmake --install` of the build into a scratch prefix puts the tool,
# the JNI library, the sample host class, the man page and the bash completion in
# place; the installed tool runs and makes a font, the man page names every
# command, and the completion completes commands and options from the tool's help.
#   install_test.sh BUILD_DIR LATIN_TTF SCRATCH_DIR
set -euo pipefail
build=$1
latin=$2
scratch=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/glyphmint lib/jni/liborlamund_glyphmint.so share/man/man1/glyphmint.1 \
         share/bash-completion/completions/glyphmint \
         share/glyphmint/java/org/vantric/orlamund/glyphmint/GlyphmintNatives.java; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done

tool=$prefix/bin/glyphmint
"$tool" --version | grep -q '^glyphmint [0-9]' || fail "installed tool: --version printed $("$tool" --version)"

# Every command of the tool's help has its section in the man page.
commands=$("$tool" --help | awk '/^Subcommands:$/ { s = 1; next } /^[^ ]/ { s = 0 } s && /^  [^ ]/ { print $1 }')
[ -n "$commands" ] || fail "the tool's help lists no commands"
for c in $commands; do
  [ "$c" = help ] && continue
  grep -q "^\.SS \"glyphmint $c\"" "$prefix/share/man/man1/glyphmint.1" || fail "man page: no section for $c"
done
grep -q '^\.TH GLYPHMINT "1"' "$prefix/share/man/man1/glyphmint.1" || fail "man page: no .TH line"

# The installed tool makes a standard font from a typeface file alone.
printf 'Hello\n' >"$scratch/chars.txt"
cat >"$scratch/fonts.toml" <<TOML
[[font]]
name = "hello"
size = 16
[font.latin]
file = "Latin.ttf"
size = 16
[font.cjk]
file = "Latin.ttf"
size = 16
TOML
"$tool" generate --fonts "$scratch/fonts.toml" --typeface "Latin.ttf=$latin" --chars "$scratch/chars.txt" \
  --format text --out "$scratch/out" -q || fail "installed tool: generate failed"
[ -f "$scratch/out/hello.fnt" ] && [ -f "$scratch/out/hello_0.png" ] || fail "installed tool wrote $(ls "$scratch/out")"

# Completion, as bash runs it: COMP_WORDS and COMP_CWORD set, COMPREPLY read back.
complete_words() {
  PATH="$prefix/bin:$PATH" bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 ))
    _glyphmint
    printf "%s\n" "${COMPREPLY[@]}"' _ "$prefix/share/bash-completion/completions/glyphmint" "$@"
}
got=$(complete_words glyphmint gen)
[ "$got" = generate ] || fail "completion of 'glyphmint gen': \"$got\""
got=$(complete_words glyphmint generate --sc)
[ "$got" = --scale ] || fail "completion of 'glyphmint generate --sc': \"$got\""
got=$(complete_words glyphmint pack "")
[ "$(echo "$got" | sort | tr '\n' ' ')" = "create extract list " ] || fail "completion of 'glyphmint pack ': \"$got\""
got=$(complete_words glyphmint pack list --h)
[ "$got" = --help ] || fail "completion of 'glyphmint pack list --h': \"$got\""
echo "install: $(find "$prefix" -type f | wc -l) files installed; tool, man page and completion work"
