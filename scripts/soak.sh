#!/usr/bin/env bash
# The full fault-injection soak (slow, not part of the test command, which
# runs a short variant): 10,000 queued sentences against the stand-in, the
# service killed three times and the program twice, memory checked.
# Usage: scripts/soak.sh [soak options, see tests/e2e/soak.mjs]; the programs
# come from the build folder TAVRO_SOAK_BUILD (default build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${TAVRO_SOAK_BUILD:-build}
cd "$root"
export TAVRO_APP_BINARY="$root/$dir/src/entry/tavro_tts"
export TAVRO_STANDIN_BINARY="$root/$dir/src/standin/tavro_standin"
exec ./scripts/with-test-env.sh node tests/e2e/soak.mjs \
  --sentences 10000 --service-kills 3 --program-kills 2 --check-memory "$@"
