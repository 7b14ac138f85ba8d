#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tavro_TTS. When nothing answers
# at the default speech-service address, the stand-in speech service is started
# there first (its data stays in build/standin-data).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
./scripts/install-deps.sh
./scripts/build.sh build
if ! curl -s --noproxy '*' -o /dev/null --max-time 2 http://127.0.0.1:1203/voices 2>/dev/null; then
  if [[ -x build/src/standin/tavro_standin ]]; then
    mkdir -p build/standin-data
    build/src/standin/tavro_standin --data build/standin-data >build/standin.log 2>&1 &
    standin_pid=$!
    trap 'kill $standin_pid 2>/dev/null || true' EXIT
    echo "stand-in speech service started on http://127.0.0.1:1203 (log: build/standin.log)"
  fi
fi
if [[ -x build/src/entry/tavro_tts ]]; then
  # the program keeps its data beside its executable
  mkdir -p build/app
  cp -f build/src/entry/tavro_tts build/app/tavro_tts
  build/app/tavro_tts
else
  echo "built; the window program is not part of this build yet"
fi
