# Sourced by scripts/run.sh: stop_newest_first PID... stops the programs it started, the newest first, each one
# gone before the next (velmora still shutting down when the X server went lost its display and died halfway):
# asked with SIGTERM, killed when it has not ended within 20 s. The wait runs here, in the foreground, and
# nothing of it outlives the stop: a watchdog left sleeping in the background kept a piped terminal open for
# its 20 s after Ctrl-C.
stop_newest_first() {
  local pid i tenths
  local -a programs=("$@")
  for ((i = ${#programs[@]} - 1; i >= 0; i--)); do
    pid=${programs[i]}
    kill -TERM "$pid" 2>/dev/null || continue
    for ((tenths = 0; tenths < 200; tenths++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
