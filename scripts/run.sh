#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tavro_TTS. When nothing answers
# at the default speech-service address, the stand-in speech service is started
# there first (its data stays in build/standin-data).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
./scripts/install-deps.sh run
# A first build leaves out the test suites, whose packages running does not
# need; a folder the test script configured keeps them.
build_options=()
[[ -f build/CMakeCache.txt ]] || build_options=(-DTAVRO_BUILD_TESTS=OFF)
./scripts/build.sh build "${build_options[@]}"
if ! curl -s --noproxy '*' -o /dev/null --max-time 2 http://127.0.0.1:1203/voices 2>/dev/null; then
  if [[ -x build/src/standin/tavro_standin ]]; then
    mkdir -p build/standin-data
    build/src/standin/tavro_standin --data build/standin-data >build/standin.log 2>&1 &
    standin_pid=$!
    trap 'kill $standin_pid 2>/dev/null || true' EXIT
    echo "stand-in speech service started on http://127.0.0.1:1203 (log: build/standin.log)"
  fi
fi
# the program keeps its data beside its executable
mkdir -p build/app
cp -f build/src/entry/tavro_tts build/app/tavro_tts
build/app/tavro_tts
