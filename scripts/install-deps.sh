#!/usr/bin/env bash
# Installs the Debian packages the build, the server and the tests need. Idempotent: when every
# package is present it does nothing and needs no network or root.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  libboost-dev libcurl4-openssl-dev libssl-dev libsqlite3-dev nlohmann-json3-dev libyaml-cpp-dev
  libpugixml-dev libre2-dev libfmt-dev libspdlog-dev libcrypt-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libavformat-dev libavcodec-dev libavutil-dev
  ffmpeg curl iproute2 procps util-linux sqlite3
  python3-aiosmtpd openssl
  nodejs chromium
  # a real DLNA renderer for the casting tests (it aborts at start without plugins-base)
  gmediarender gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  qbittorrent-nox transmission-daemon aria2
  afl++
)
# Debian's npm is only needed where node came without its own.
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)

# `install-deps.sh bench` adds the peer programs the benchmarks compare against.
if [ "${1:-}" = "bench" ]; then
  PACKAGES+=(wrk nginx jq minidlna hyperfine)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The npm packages, exactly as the lock files name them; again only when a lock file changed:
# the web front end's, and the two Emby-protocol client libraries the e2e tests drive.
for dir in web tests/clients/emby; do
  pkg="$(dirname "$0")/../$dir"
  if [ ! "$pkg/node_modules/.package-lock.json" -nt "$pkg/package-lock.json" ]; then
    (cd "$pkg" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
