#!/usr/bin/env bash
# Runs a command inside a private world for the tests: its own X server,
# D-Bus session, PulseAudio server, home and XDG folders. Nothing of the
# user's desktop session (display, sound, settings, caches) takes part, and
# runs started side by side never meet. A call inside another call of this
# script uses what the outer one started.
set -euo pipefail
if [[ -z "${TAVRO_TEST_ENV:-}" ]]; then
  export TAVRO_TEST_ENV=1
  exec dbus-run-session -- "$0" "$@"
fi
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
# GTK would open its windows on the user's Wayland desktop; the sound
# server's variables would route the tests' streams elsewhere.
unset WAYLAND_DISPLAY PULSE_SINK PULSE_SOURCE

cleanup_pids=()
cleanup() {
  for pid in "${cleanup_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [[ -n "${world:-}" ]] && rm -rf "$world"
  return 0
}
trap cleanup EXIT

# Each thing is started once, by the outermost call, which marks it.
if [[ -z "${TAVRO_TEST_HOME:-}" || -z "${TAVRO_TEST_DISPLAY:-}" || -z "${TAVRO_TEST_PULSE:-}" ]]; then
  world=$(mktemp -d "${TMPDIR:-/tmp}/tavro-test-env.XXXXXX")
  chmod 700 "$world"
fi

if [[ -z "${TAVRO_TEST_HOME:-}" ]]; then
  export HOME=$world/home
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
  export XDG_CACHE_HOME=$HOME/.cache XDG_STATE_HOME=$HOME/.local/state
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
  export TAVRO_TEST_HOME=$HOME
fi

if [[ -z "${TAVRO_TEST_DISPLAY:-}" || "${DISPLAY:-}" != "$TAVRO_TEST_DISPLAY" ]]; then
  # Xvfb picks a free display itself and writes its number to the pipe, so
  # test runs started side by side never race for the same display.
  mkfifo "$world/display"
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$world/display" >"$world/xvfb.log" 2>&1 &
  cleanup_pids+=($!)
  n=
  read -r n <"$world/display" || true
  if [[ -z $n ]]; then
    echo "with-test-env: the private X server did not start:" >&2
    cat "$world/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$n" TAVRO_TEST_DISPLAY=":$n"
fi

if [[ -z "${TAVRO_TEST_PULSE:-}" ]]; then
  # Its own runtime folder, so its socket never meets another run's or a
  # desktop session's. Two null sinks: "spk" is the speaker the tests record
  # by its monitor, "feed" is what the test microphone hears.
  export XDG_RUNTIME_DIR=$world/runtime PULSE_COOKIE=$world/runtime/cookie
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=stderr --log-level=error \
    -L "module-native-protocol-unix auth-anonymous=1 auth-cookie-enabled=0" \
    -L "module-null-sink sink_name=spk sink_properties=device.description=TestSpeaker rate=48000 channels=2" \
    -L "module-null-sink sink_name=feed rate=48000 channels=2" \
    -L "module-remap-source source_name=testmic master=feed.monitor source_properties=device.description=TestMic" \
    2>"$world/pulseaudio.log" &
  pulse_pid=$!
  cleanup_pids+=($pulse_pid)
  export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
  # Waits for the server to answer; the bound is only for a server that
  # hangs (a loaded machine may take seconds).
  deadline=$((SECONDS + 120))
  until pactl info >/dev/null 2>&1; do
    if ! kill -0 "$pulse_pid" 2>/dev/null || ((SECONDS >= deadline)); then
      echo "with-test-env: the private PulseAudio server did not start:" >&2
      cat "$world/pulseaudio.log" >&2
      exit 1
    fi
    sleep 0.05
  done
  pactl set-default-source testmic
  pactl set-default-sink spk
  export TAVRO_TEST_PULSE=1
fi

"$@"
