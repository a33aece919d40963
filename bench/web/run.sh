#!/usr/bin/env bash
# First-load script size of the web client (gzip), against the 200 KB goal. Builds web/dist first.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
node "$root/web/build.mjs"
node "$root/bench/web/first_load.mjs" "$root/web/dist"
