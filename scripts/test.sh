#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the suites of the
# normal build, then the unit suites once more under ASan + UBSan.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
./scripts/install-deps.sh
./scripts/build.sh build
./scripts/with-test-env.sh ctest --test-dir build --output-on-failure -j "${TAVRO_TEST_JOBS:-$(nproc)}" --timeout 600
if [[ -f ui/package.json ]] && grep -q '"test"' ui/package.json; then
  (cd ui && npm test)
fi
./scripts/build.sh build-asan -DTAVRO_SANITIZE=ON -DTAVRO_BUILD_SHELL=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ./scripts/with-test-env.sh ctest --test-dir build-asan --output-on-failure -j "${TAVRO_TEST_JOBS:-$(nproc)}" --timeout 900 -LE slow
# every fuzz target briefly on its corpus, so a regression in a reader shows
./scripts/fuzz.sh "${TAVRO_FUZZ_SECONDS:-30}"
echo "all tests passed"
