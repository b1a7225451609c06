#!/bin/sh
# Runs the compile that makes a precompiled header, without the one made
# before: the compiler cache would take an old one beside its header as read
# by the new one, so each tree's header would hash differently and the test
# objects would stop coming from the cache for the other tree.
prev=
for a in "$@"; do
  if [ "$prev" = "-o" ]; then
    case "$a" in *.gch) rm -f "$a" ;; esac
  fi
  prev=$a
done
exec "$@"
