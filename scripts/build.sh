#!/usr/bin/env bash
# Configures and builds one build directory. Usage: build.sh [dir] [cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}; shift || true
cd "$root"
if [[ -f ui/package.json ]]; then
  # npm ci only when the lock file changed since the last install
  if [[ ! -f ui/node_modules/.package-lock.json || ui/package-lock.json -nt ui/node_modules/.package-lock.json ]]; then
    (cd ui && npm ci --no-audit --no-fund)
  fi
fi
if [[ ! -f "$dir/build.ninja" ]]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRO_WERROR=ON "$@"
elif ! grep -q '^TAVRO_WERROR:BOOL=ON$' "$dir/CMakeCache.txt"; then
  # a folder configured before the option existed
  cmake -S . -B "$dir" -DTAVRO_WERROR=ON >/dev/null
fi
cmake --build "$dir" -j "${TAVRO_BUILD_JOBS:-$(nproc)}"
