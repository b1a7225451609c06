#!/usr/bin/env bash
# Runs CTest in both build folders; expects to be inside a D-Bus session.
#
# The two trees run side by side, each as many tests at once as there are
# cores: a test spends much of its time waiting on its servers, its window
# or its timers, and one tree after the other leaves the cores idle at each
# tree's end. The longest tests of both start first and the short ones fill
# the cores around them. The sanitizer tree gets a D-Bus session of its
# own, so the two trees' keyrings and the names their tests own on the bus
# stay apart. Each line is marked with its tree, and each tree's summary is
# repeated at the end.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

if [ "${1:-}" = "--tree" ]; then
  tree="$2" log="$3"
  # The keyring daemon keeps its files under HOME: give it a throwaway one.
  keyring_home="$(mktemp -d)"
  trap 'rm -rf "$keyring_home"' EXIT
  HOME="$keyring_home" bash -c 'printf "orvo-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null'
  # The session bus starts the accessibility bus on demand with its socket
  # under XDG_RUNTIME_DIR, else in ~/.cache where every session of the user
  # would share it: a private one keeps parallel runs apart.
  mkdir -m 700 "$keyring_home/run"
  dbus-update-activation-environment XDG_RUNTIME_DIR="$keyring_home/run"
  ctest --test-dir "$tree" --output-on-failure -j "$(nproc)" > "$log" 2>&1
  exit
fi

logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
touch "$logs/build" "$logs/build-asan"
echo "== tests ([release]) and tests under AddressSanitizer and UndefinedBehaviorSanitizer ([asan]), side by side"
bash "$0" --tree build "$logs/build" & release=$!
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  dbus-run-session -- bash "$0" --tree build-asan "$logs/build-asan" & asan=$!
tail -n +1 -f --pid=$release "$logs/build" | sed -u 's/^/[release] /' &
tail -n +1 -f --pid=$asan "$logs/build-asan" | sed -u 's/^/[asan] /' &
status=0
wait $release || status=1
wait $asan || status=1
wait
for tree in build build-asan; do
  echo "== summary of $tree"
  sed -n '/tests passed\|tests failed/,$p' "$logs/$tree"
done
exit $status
