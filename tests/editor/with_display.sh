#!/usr/bin/env bash
# Runs a command with a usable X display: the current one, or a private Xvfb when there is none.
set -euo pipefail
if [ -n "${DISPLAY:-}" ] && timeout 3 xdpyinfo >/dev/null 2>&1; then
    exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$@"
