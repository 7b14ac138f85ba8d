#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the suites of the
# normal build, the page's unit tests, the suites once more under ASan +
# UBSan (every one of that build: without the window it has no end-to-end
# tests, and nothing in it is long), then each fuzz target briefly.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
./scripts/install-deps.sh test
./scripts/build.sh build -DTAVRO_BUILD_TESTS=ON
# Every test names its own time limit (tests/CMakeLists.txt, tests/e2e/);
# --timeout is the limit of any test that does not.
./scripts/with-test-env.sh ctest --test-dir build --output-on-failure -j "${TAVRO_TEST_JOBS:-$(nproc)}" --timeout 600
(cd ui && npm test)
./scripts/build.sh build-asan -DTAVRO_SANITIZE=ON -DTAVRO_BUILD_SHELL=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ./scripts/with-test-env.sh ctest --test-dir build-asan --output-on-failure -j "${TAVRO_TEST_JOBS:-$(nproc)}" --timeout 900
# every fuzz target briefly on its corpus, so a regression in a reader shows
./scripts/fuzz.sh "${TAVRO_FUZZ_SECONDS:-30}"
echo "all tests passed"
