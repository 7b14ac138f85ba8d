#!/usr/bin/env bash
# Runs a command inside what the tests need: a private X server, a D-Bus
# session and a private PulseAudio server. Reuses an existing display when one
# is set, and the sound server of an enclosing call of this script.
set -euo pipefail
if [[ -z "${TAVRO_TEST_ENV:-}" ]]; then
  export TAVRO_TEST_ENV=1
  exec dbus-run-session -- "$0" "$@"
fi
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1

cleanup_pids=()
cleanup() {
  for pid in "${cleanup_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [[ -n "${pulse_dir:-}" ]] && rm -rf "$pulse_dir"
  return 0
}
trap cleanup EXIT

if [[ -z "${DISPLAY:-}" ]]; then
  # Xvfb picks a free display itself and writes its number to the pipe, so
  # test runs started side by side never race for the same display.
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  cleanup_pids+=($!)
  read -r n <"$fifo"
  rm -f "$fifo"
  export DISPLAY=":$n"
fi

if [[ -z "${TAVRO_TEST_PULSE:-}" ]]; then
  # Each run gets its own runtime folder, so its socket never meets another
  # run's or a desktop session's. Two null sinks: "spk" is the speaker the
  # tests record by its monitor, "feed" is what the test microphone hears.
  pulse_dir=$(mktemp -d)
  chmod 700 "$pulse_dir"
  export XDG_RUNTIME_DIR=$pulse_dir PULSE_COOKIE=$pulse_dir/cookie
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=stderr --log-level=error \
    -L "module-native-protocol-unix auth-anonymous=1 auth-cookie-enabled=0" \
    -L "module-null-sink sink_name=spk sink_properties=device.description=TestSpeaker rate=48000 channels=2" \
    -L "module-null-sink sink_name=feed rate=48000 channels=2" \
    -L "module-remap-source source_name=testmic master=feed.monitor source_properties=device.description=TestMic" \
    2>"$pulse_dir/pulseaudio.log" &
  cleanup_pids+=($!)
  export PULSE_SERVER=unix:$pulse_dir/pulse/native
  for _ in $(seq 1 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.05
  done
  if ! pactl info >/dev/null 2>&1; then
    echo "with-test-env: the private PulseAudio server did not start:" >&2
    cat "$pulse_dir/pulseaudio.log" >&2
    exit 1
  fi
  pactl set-default-source testmic
  pactl set-default-sink spk
  export TAVRO_TEST_PULSE=1
fi

"$@"
