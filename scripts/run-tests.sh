#!/usr/bin/env bash
# Runs CTest in both build folders; expects to be inside a D-Bus session.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

# The keyring daemon keeps its files under HOME: give it a throwaway one.
keyring_home="$(mktemp -d)"
trap 'rm -rf "$keyring_home"' EXIT
HOME="$keyring_home" bash -c 'printf "orvo-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null'
# The session bus starts the accessibility bus on demand with its socket
# under XDG_RUNTIME_DIR, else in ~/.cache where every session of the user
# would share it: a private one keeps parallel runs apart.
mkdir -m 700 "$keyring_home/run"
dbus-update-activation-environment XDG_RUNTIME_DIR="$keyring_home/run"

jobs="$(nproc)"
status=0
echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs" || status=1
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" || status=1
exit $status
