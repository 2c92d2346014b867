#!/usr/bin/env bash
# One step of the Makefile with its whole output kept in a log file: a line when
# the step succeeds (with its compiler warnings, if any, and optionally the end
# of its output from a line matching a pattern), the whole output when it fails.
#
#   quiet_step.sh NAME LOG [--summary PATTERN] COMMAND [ARG...]
set -uo pipefail
name=$1
log=$2
shift 2
summary=""
if [ "${1:-}" = "--summary" ]; then
  summary=$2
  shift 2
fi
mkdir -p "$(dirname "$log")"

start=$(date +%s)
# Without the outer make's flags, the inner build does not announce every directory.
env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL "$@" >"$log" 2>&1
status=$?
seconds=$(($(date +%s) - start))

if [ "$status" -ne 0 ]; then
  cat "$log"
  echo "$name: FAILED (status $status) after $seconds s; the output above is also in $log"
  exit "$status"
fi
warnings=$(grep -E -c 'warning:' "$log" || true)
if [ "$warnings" -gt 0 ]; then
  grep -E 'warning:' "$log" | sort -u
  echo "$name: $warnings warning line(s), see $log"
fi
if [ -n "$summary" ]; then
  sed -n "/$summary/,\$p" "$log"
fi
echo "$name: done in $seconds s (output in $log)"
