#include "update/apply_sh.h"

namespace orvo::update {

// Every path comes from the environment: quoted, after "--", with globbing
// off, so no byte of it is read as an option or a pattern. PATH is set
// first, so planted programs of the system tools' names never run.
const std::string_view kApplyScript = R"SH(
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
set -f
set -u

pid_to_wait=${TK_UPDATE_PID-}
dest=${TK_UPDATE_DEST-}
src=${TK_UPDATE_SRC-}
cleanup=${TK_UPDATE_CLEANUP-}
log=${TK_UPDATE_LOG-}
exe=${TK_UPDATE_EXE-}
wait_seconds=${TK_UPDATE_WAIT_SECONDS-60}

write_log() {
  printf '%s\n' "$1" >> "$log"
}

write_log "---- $(date '+%Y-%m-%dT%H:%M:%S.%7N%:z') 开始替换 ----"

case $pid_to_wait in
  '' | *[!0-9]*)
    write_log "TK_UPDATE_PID 不是进程号：$pid_to_wait"
    exit 1
    ;;
esac
case $wait_seconds in
  '' | *[!0-9]*) wait_seconds=60 ;;
esac
if [ -z "$dest" ] || [ -z "$src" ] || [ -z "$exe" ]; then
  write_log "替换参数不全"
  exit 1
fi

deadline=$(( $(date +%s) + wait_seconds ))
while kill -0 "$pid_to_wait" 2>/dev/null && [ "$(date +%s)" -lt "$deadline" ]; do
  sleep 0.2
done
if kill -0 "$pid_to_wait" 2>/dev/null; then
  write_log "旧版本还在运行，没有替换"
  exit 1
fi
sleep 0.4

backup=$dest.previous

# Runs one step of the swap; its error text goes to the log.
step() {
  if ! step_output=$("$@" 2>&1); then
    write_log "$step_output"
    return 1
  fi
}

start_program() {
  "$dest/$exe" < /dev/null > /dev/null 2>&1 &
  started=$!
}

# Puts the old folder back and starts the old program again.
restore() {
  rm -rf -- "$dest" 2>/dev/null
  if mv -- "$backup" "$dest"; then
    start_program
  fi
}

# Only a backup of ours (it holds the install marker) is ever deleted. The
# program has quit by now: when nothing is replaced, the old one starts again.
if [ -e "$backup" ] || [ -L "$backup" ]; then
  if [ -L "$backup" ] || [ ! -d "$backup" ] || [ ! -f "$backup/.orvo-install" ]; then
    write_log "备份位置已被占用，没有替换"
    start_program
    exit 1
  fi
  if ! step rm -rf -- "$backup"; then
    start_program
    exit 1
  fi
fi

if ! step mv -- "$dest" "$backup"; then
  start_program
  exit 1
fi
if ! step mkdir -- "$dest" || ! step cp -R -- "$src"/. "$dest"; then
  restore
  exit 1
fi

# The new program must still run 2 seconds after its start, or have ended
# well; else the old folder comes back.
start_program
new_program=$started
state=R
i=0
while [ "$i" -lt 10 ]; do
  sleep 0.2
  state=Z
  if [ -r "/proc/$new_program/stat" ] && read -r stat_line < "/proc/$new_program/stat"; then
    state=${stat_line##*) }
    state=${state%% *}
  fi
  [ "$state" = Z ] && break
  i=$((i + 1))
done
if [ "$state" = Z ]; then
  wait "$new_program"
  code=$?
  if [ "$code" -ne 0 ]; then
    restore
    write_log "新版本无法启动，已恢复旧版本"
    exit 1
  fi
fi

step rm -rf -- "$backup" || exit 1
if [ -n "$cleanup" ] && { [ -e "$cleanup" ] || [ -L "$cleanup" ]; }; then
  step rm -rf -- "$cleanup" || exit 1
fi
write_log "替换完成"
exit 0
)SH";

}  // namespace orvo::update
