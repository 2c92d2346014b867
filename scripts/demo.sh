#!/usr/bin/env bash
# Whole generation on free fonts through the sample Java host.
echo "demo: the per-font job is not built yet, so there is nothing to generate" >&2
exit 1
