#!/usr/bin/env bash
# The demo's own session bus and keyring, so that the programs scripts/run.sh starts never reach the person's:
# neither their keyring (its items, an unlock prompt on their desktop) nor the other services of their bus.
#   scripts/demo_session.sh <folder>
# Everything lives in <folder> (made here, 0700): the bus, and what it starts on demand, take it as their home and
# runtime folder, and the keyring is made there unlocked, under a password of this run's own. Once the keyring
# answers, the bus's address is written to <folder>/bus. Runs until it is ended (TERM or INT), then ends the bus
# and the keyring.
set -euo pipefail
folder=$1
mkdir -p "$folder/runtime" "$folder/data" "$folder/config" "$folder/cache"
chmod 700 "$folder" "$folder/runtime"
export HOME=$folder XDG_RUNTIME_DIR=$folder/runtime XDG_DATA_HOME=$folder/data XDG_CONFIG_HOME=$folder/config \
  XDG_CACHE_HOME=$folder/cache

pids=()
stop() {
  trap - EXIT INT TERM
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop EXIT
trap 'exit 0' INT TERM

exec 3>"$folder/address"
dbus-daemon --session --nofork --print-address=3 >"$folder/bus.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$folder/address" ] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$folder/address")
if [ -z "$DBUS_SESSION_BUS_ADDRESS" ]; then
  echo "the demo's session bus did not start: $(cat "$folder/bus.log")" >&2
  exit 1
fi

head -c 18 /dev/urandom | base64 |
  gnome-keyring-daemon --foreground --unlock --components=secrets >"$folder/keyring.log" 2>&1 &
pids+=($!)
owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
for _ in $(seq 300); do owned && break; sleep 0.1; done
if ! owned; then
  echo "the demo's keyring did not start: $(cat "$folder/keyring.log")" >&2
  exit 1
fi
echo "$DBUS_SESSION_BUS_ADDRESS" >"$folder/bus.new"
mv "$folder/bus.new" "$folder/bus"
wait
