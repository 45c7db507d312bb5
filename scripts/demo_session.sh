#!/usr/bin/env bash
# The demo's own session bus and keyring, so that the programs scripts/run.sh starts never reach the person's:
# neither their keyring (its items, an unlock prompt on their desktop) nor the other services of their bus. Their
# desktop notifications still show on the person's desktop: the notification service of the person's session bus
# (the one this script is started on) is relayed onto the demo's (scripts/demo_notifications.py); without one, a
# notification daemon shows them on the display ($DISPLAY, the private X server of a run without one).
#   scripts/demo_session.sh <folder>
# Everything lives in <folder> (made here, 0700): the bus, and what it starts on demand, take it as their home and
# runtime folder, and the keyring is made there unlocked, under a password of this run's own. Once the keyring
# and the notifications answer, the bus's address is written to <folder>/bus. Runs until it is ended (TERM or
# INT), then ends the bus, the keyring and the notifications.
set -euo pipefail
folder=$1
person_bus=${DBUS_SESSION_BUS_ADDRESS:-}
if [ -z "$person_bus" ] && [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -S "$XDG_RUNTIME_DIR/bus" ]; then
  person_bus=unix:path=$XDG_RUNTIME_DIR/bus
fi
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
# Whether the name has an owner on the bus ($2: an address; the demo's without one).
owned() {
  local bus=(--session)
  if [ -n "${2:-}" ]; then bus=(--bus="$2"); fi
  dbus-send "${bus[@]}" --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner "string:$1" \
    2>/dev/null | grep -q 'boolean true'
}
# Whether the bus has the service or starts it on demand.
serves() {
  owned "$1" "$2" || dbus-send --bus="$2" --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.ListActivatableNames 2>/dev/null | grep -q "\"$1\""
}
for _ in $(seq 300); do owned org.freedesktop.secrets && break; sleep 0.1; done
if ! owned org.freedesktop.secrets; then
  echo "the demo's keyring did not start: $(cat "$folder/keyring.log")" >&2
  exit 1
fi

notifications=org.freedesktop.Notifications
if [ -n "$person_bus" ] && serves "$notifications" "$person_bus"; then
  /usr/bin/python3 "$(dirname "$0")/demo_notifications.py" "$person_bus" >"$folder/notifications.log" 2>&1 &
  pids+=($!)
elif [ -n "${DISPLAY:-}" ]; then
  /usr/lib/notification-daemon/notification-daemon >"$folder/notifications.log" 2>&1 &
  pids+=($!)
else
  notifications=
fi
if [ -n "$notifications" ]; then
  for _ in $(seq 300); do owned "$notifications" && break; sleep 0.1; done
  if ! owned "$notifications"; then
    echo "the demo's notifications did not start: $(cat "$folder/notifications.log")" >&2
    exit 1
  fi
fi
echo "$DBUS_SESSION_BUS_ADDRESS" >"$folder/bus.new"
mv "$folder/bus.new" "$folder/bus"
wait
