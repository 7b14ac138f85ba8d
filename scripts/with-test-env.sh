#!/usr/bin/env bash
# Runs a command inside what the tests need: a private X server and a D-Bus
# session. Reuses an existing display when one is set.
set -euo pipefail
if [[ -z "${TAVRO_TEST_ENV:-}" ]]; then
  export TAVRO_TEST_ENV=1
  exec dbus-run-session -- "$0" "$@"
fi
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
if [[ -z "${DISPLAY:-}" ]]; then
  for n in $(seq 90 140); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
    for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
    export DISPLAY=":$n"
    break
  done
fi
"$@"
