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
  # Xvfb picks a free display itself and writes its number to the pipe, so
  # test runs started side by side never race for the same display.
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  read -r n <"$fifo"
  rm -f "$fifo"
  export DISPLAY=":$n"
fi
"$@"
