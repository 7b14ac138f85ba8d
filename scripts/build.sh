#!/usr/bin/env bash
# Configures and builds one build directory. Usage: build.sh [dir] [cmake -D options...]
# The options apply when the folder is configured first, and again whenever
# its cache holds another value for one of them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}; shift || true
options=(-DTAVRO_WERROR=ON "$@")
cd "$root"
if [[ -f ui/package.json ]]; then
  # npm ci only when the lock file changed since the last install
  if [[ ! -f ui/node_modules/.package-lock.json || ui/package-lock.json -nt ui/node_modules/.package-lock.json ]]; then
    (cd ui && npm ci --no-audit --no-fund)
  fi
fi
if [[ ! -f "$dir/build.ninja" ]]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}"
else
  for option in "${options[@]}"; do
    name=${option#-D}
    name=${name%%=*}
    if ! grep -qx "$name:[A-Z]*=${option#*=}" "$dir/CMakeCache.txt"; then
      cmake -S . -B "$dir" "${options[@]}" >/dev/null
      break
    fi
  done
fi
cmake --build "$dir" -j "${TAVRO_BUILD_JOBS:-$(nproc)}"
