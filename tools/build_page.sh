#!/usr/bin/env bash
# Builds the page (ui/dist) for embedding: npm ci when the lock file is newer
# than the installed packages, then the Vite build.
set -euo pipefail
cd "$1"
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund
fi
npm run build
