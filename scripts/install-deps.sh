#!/usr/bin/env bash
# Installs every package the build and the tests need. Safe to run again; quick
# when everything is already present.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

debs=(
  # toolchain and build
  g++ cmake ninja-build ccache pkg-config git
  # links the many test programs quickly
  lld
  # core libraries
  libboost1.81-dev libcurl4-openssl-dev libssl-dev libsqlite3-dev sqlite3
  libicu-dev libfmt-dev libhowardhinnant-date-dev tzdata nlohmann-json3-dev
  libpugixml-dev libre2-dev libtbb-dev libsecret-1-dev libarchive-dev
  libmd4c-dev libmd4c-html0-dev libtree-sitter-dev zlib1g-dev
  # thumbnail tiles: baseline 4:4:4 JPEG, which Qt's writer cannot be told
  libturbojpeg0-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # UI
  qt6-base-dev qt6-svg-dev qt6-image-formats-plugins qt6-webengine-dev
  libgl-dev fonts-wqy-microhei unicode-data
  # the monospace face of paths and locations on the dashboard
  fonts-dejavu-core
  # real peers in tests
  # b3sum checks our BLAKE3; vipsthumbnail is the thumbnail benchmark's peer
  b3sum libvips-tools
  # the update benchmarks' peers: bsdtar, unzip; the agent.json save's: jq
  libarchive-tools unzip jq
  openssl rclone s3cmd dbus dbus-x11 gnome-keyring libsecret-tools xvfb xauth
  # Ceph's RADOS Gateway, the real S3 server of the tests: one monitor, one
  # OSD and radosgw, set up by the tests (core/tests/support/rgw.h)
  ceph-mon ceph-osd radosgw ceph-common
  # keeping the computer awake (a logind inhibitor), and the stand-in logind
  # of its test
  libsystemd-dev python3-dbus
  # the desktop test finds the real window with xwininfo
  x11-utils
  # accessibility: the bus, and what the xvfb run drives it with
  at-spi2-core python3-gi gir1.2-atspi-2.0
)
# The machine may ship its own Node.js with npm bundled (Debian's npm then
# conflicts with it): take Debian's only when there is none.
command -v node >/dev/null 2>&1 || debs+=(nodejs)
command -v npm >/dev/null 2>&1 || debs+=(npm)

missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages pinned in package.json + package-lock.json
if [ -f "$here/package-lock.json" ]; then
  if [ ! -d "$here/node_modules" ] || [ "$here/package-lock.json" -nt "$here/node_modules/.package-lock.json" ]; then
    (cd "$here" && npm ci --prefer-offline --no-audit --no-fund --loglevel=error)
  fi
fi

# moto comes with the machine's Python; PyPI is not reachable, so it cannot be
# installed here.
if ! command -v moto_server >/dev/null 2>&1; then
  echo "install-deps: moto_server (moto 5) not found on PATH; the S3 tests need it" >&2
  exit 1
fi
if ! python3 -c 'import moto, sys; sys.exit(0 if int(moto.__version__.split(".")[0]) >= 5 else 1)' 2>/dev/null; then
  echo "install-deps: moto 5 is required (python3 -c 'import moto' failed or is older)" >&2
  exit 1
fi
echo "install-deps: ok"
