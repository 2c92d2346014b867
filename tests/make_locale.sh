#!/usr/bin/env bash
# make_locale.sh DIR: compiles the de_DE.UTF-8 locale (decimal comma) into DIR.
set -u
mkdir -p "$1"
localedef -i de_DE -f UTF-8 "$1/de_DE.UTF-8" >/dev/null 2>&1
test -f "$1/de_DE.UTF-8/LC_NUMERIC"
