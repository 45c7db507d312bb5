#!/usr/bin/env bash
# Builds the optimised tree and starts the client: the test voice server with the demo configuration on a free
# loopback port, then velmora (with its hotkey helper) asked to connect to it, on $DISPLAY or, without one, on a
# private X server with a window manager (a screenshot of it is written and its path printed). Ctrl-C ends
# both. Arguments go to velmora.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/velmora-ccache}
cmake -S . -B build/release -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target velmora

run_dir=$(mktemp -d)
pids=()
# Stopped newest first, each one gone (or killed after 20 s) before the next: velmora still shutting down when
# the X server went lost its display and died halfway.
cleanup() {
  trap - EXIT INT TERM
  local pid watchdog
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill -TERM "$pid" 2>/dev/null || continue
    (sleep 20 && kill -KILL "$pid" 2>/dev/null) &
    watchdog=$!
    wait "$pid" 2>/dev/null || true
    kill "$watchdog" 2>/dev/null || true
  done
  rm -rf "$run_dir"
}
trap cleanup EXIT
trap 'exit 0' INT TERM

# The test voice server with the demo configuration (scripts/demo_server.json: channels, people, a welcome
# message, speech and a poke), its file side serving a copy of scripts/demo_files (uploads land in the copy).
# Its key chain starts at the test root, whose public key the client is told to trust.
cp -r scripts/demo_files "$run_dir/files"
/usr/bin/python3 - "$run_dir" <<'PY'
import json, sys
config = json.load(open("scripts/demo_server.json"))
config["filetransfer"] = {"root": sys.argv[1] + "/files"}
json.dump(config, open(sys.argv[1] + "/server.json", "w"))
PY
mkfifo "$run_dir/server.events"
/usr/bin/python3 tests/tools/voice_server/voice_server.py --host 127.0.0.1 --port 0 --max-seconds 86400 --no-control \
  --config "@$run_dir/server.json" >"$run_dir/server.events" &
pids+=($!)
exec 3<"$run_dir/server.events"
read -r listening <&3
port=$(sed -n 's/.*"port": *\([0-9]*\).*/\1/p' <<<"$listening")
cat <&3 >/dev/null &
pids+=($!)
echo "test voice server on 127.0.0.1:$port"

screenshot=
if [ -z "${DISPLAY:-}" ]; then
  exec 4>"$run_dir/display"
  Xvfb -displayfd 4 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$run_dir/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$run_dir/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -1 "$run_dir/display")"
  openbox --sm-disable >"$run_dir/openbox.log" 2>&1 &
  pids+=($!)
  # No desktop session: GLib would start a session bus on this display, and its keyring daemon would greet the
  # first start with a new-keyring prompt. Without a bus the program keeps its records' secret in a key file.
  export DBUS_SESSION_BUS_ADDRESS=${DBUS_SESSION_BUS_ADDRESS:-disabled:}
  screenshot=$PWD/build/release/velmora-screenshot.png
  echo "private X server on $DISPLAY (openbox); a screenshot follows in $screenshot"
fi
# WebKit's sandbox needs user namespaces; where this machine refuses them, it is switched off for this run.
if ! bwrap --ro-bind / / --unshare-all true 2>/dev/null; then
  echo "this machine refuses the namespaces of WebKit's sandbox: it is off for this run"
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi

# The desktop entry and icons go to the user's folders, also when this runs as root.
export XDG_UTILS_INSTALL_MODE=${XDG_UTILS_INSTALL_MODE:-user}
build/release/bin/velmora --connect="vl3server://127.0.0.1:$port" \
  --trust-root-key=f94cb7d931f2f1ee7db18eee6b7de3bd882c1383cfbc01a0d563e872ab10838d "$@" &
pids+=($!)
velmora=$!
if [ -n "$screenshot" ]; then
  (sleep 8 && import -window root "$screenshot" 2>/dev/null && echo "screenshot: $screenshot") &
fi
echo "velmora runs (pid $velmora); Ctrl-C ends it and the server"
wait "$velmora" || true
