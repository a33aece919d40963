#!/usr/bin/env bash
# Runs every benchmark of bench/*/run.sh in turn against the given build tree.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
for script in "$root"/bench/*/run.sh; do
  echo "== $(basename "$(dirname "$script")")"
  bash "$script" "${1:-build}" || echo "(failed: $script)"
done
