#!/usr/bin/env bash
# Builds the optimised tree and starts the client beside the demo's servers on loopback: the test voice server
# with the demo configuration (a client that shares its screen among them), the project's account service with a
# demo account (its e-mail and password printed) and the push service that tells the account's installations of
# changes; then velmora (with its hotkey helper) asked to connect to the voice server and pointed at the account
# service, on $DISPLAY or, without one, on a private X server with a window manager (a screenshot of it is written
# and its path printed). The installation runs on a home of its own, removed at the end, so the person's own
# profile stays as it was; with --second a second one (a home of its own too) starts beside the first, on the same
# servers. The servers and the private X server have a home of their own too: the person's home gains nothing but
# the files the demo downloads, which go to the person's Downloads folder (the demo's home goes at the end).
# Ctrl-C ends everything. Other arguments go to velmora.
set -euo pipefail
cd "$(dirname "$0")/.."
second=0
arguments=()
for argument in "$@"; do
  if [ "$argument" = --second ]; then second=1; else arguments+=("$argument"); fi
done
bash scripts/install-deps.sh

# The tree as scripts/test.sh configures it, so that the one is served from the other's compiler cache.
. scripts/build_settings.sh
cmake -S . -B build/release "${release_tree_options[@]}" >/dev/null
cmake --build build/release -j "$(nproc)" --target velmora velmcloud_pb_python

run_dir=$(mktemp -d)
# The home of the demo's servers and of the private X server with its window manager (their logs, caches and
# settings), in the run's folder.
own_home=(env HOME="$run_dir/home" XDG_CONFIG_HOME="$run_dir/home/.config" XDG_CACHE_HOME="$run_dir/home/.cache"
  XDG_DATA_HOME="$run_dir/home/.local/share" XDG_STATE_HOME="$run_dir/home/.local/state")
mkdir -m 700 "$run_dir/home"
pids=()
. scripts/stop_programs.sh
cleanup() {
  trap - EXIT INT TERM
  stop_newest_first "${pids[@]}"
  rm -rf "$run_dir"
}
trap cleanup EXIT
trap 'exit 0' INT TERM

# A test tool that writes its events as JSON lines, one of the first naming its port ("listening"): started in
# the background (its pid kept for the cleanup, its other events read away); its port in $port.
start_tool() {
  local name=$1 line fd
  shift
  mkfifo "$run_dir/$name.events"
  "${own_home[@]}" "$@" >"$run_dir/$name.events" &
  pids+=($!)
  exec {fd}<"$run_dir/$name.events"
  port=
  while read -r -t 120 line <&"$fd"; do
    if [[ $line == *'"listening"'* ]]; then
      port=$(sed -n 's/.*"port": *\([0-9]*\).*/\1/p' <<<"$line")
      break
    fi
  done
  if [ -z "$port" ]; then
    echo "the $name did not start" >&2
    exit 1
  fi
  cat <&"$fd" >/dev/null &
  pids+=($!)
}

# The test voice server with the demo configuration (scripts/demo_server.json: channels, people, a welcome
# message, speech, a poke and a shared screen), its file side serving a copy of scripts/demo_files (uploads land
# in the copy). Its key chain starts at the test root, whose public key the client is told to trust.
cp -r scripts/demo_files "$run_dir/files"
/usr/bin/python3 - "$run_dir" <<'PY'
import json, sys
config = json.load(open("scripts/demo_server.json"))
config["filetransfer"] = {"root": sys.argv[1] + "/files"}
json.dump(config, open(sys.argv[1] + "/server.json", "w"))
PY
start_tool "voice server" /usr/bin/python3 tests/tools/voice_server/voice_server.py --host 127.0.0.1 --port 0 \
  --max-seconds 86400 --no-control --config "@$run_dir/server.json"
voice_port=$port
echo "test voice server on 127.0.0.1:$voice_port"

# The account service with the demo account and the push service, over TLS with a CA made for this run, which
# the client is told to trust; their addresses reach the client in a file of their own (--sync-redirect-file).
mapfile -t account < <(/usr/bin/python3 scripts/demo_account.py services "$run_dir" \
  "$PWD/build/release/gen/pb/velmcloud_common_python")
start_tool "account service" /usr/bin/python3 tests/tools/account_service/account_service.py --max-seconds 86400 \
  --config "@$run_dir/account.json"
account_port=$port
start_tool "push service" /usr/bin/python3 tests/tools/push_service/push_service.py --max-seconds 86400 \
  --config "@$run_dir/push.json"
/usr/bin/python3 scripts/demo_account.py addresses "$run_dir" "$account_port" "$port"
echo "account service on https://127.0.0.1:$account_port/ (push service on 127.0.0.1:$port)"
echo "demo account: e-mail ${account[0]}, password ${account[1]} (Settings, Account, Sign in)"

screenshot=
if [ -z "${DISPLAY:-}" ]; then
  exec 4>"$run_dir/display"
  "${own_home[@]}" Xvfb -displayfd 4 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$run_dir/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$run_dir/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -1 "$run_dir/display")"
  "${own_home[@]}" openbox --sm-disable >"$run_dir/openbox.log" 2>&1 &
  pids+=($!)
  screenshot=$PWD/build/release/velmora-screenshot.png
  echo "private X server on $DISPLAY (openbox); a screenshot follows in $screenshot"
fi
# The demo's programs run on a session bus and keyring of their own (scripts/demo_session.sh), with or without a
# display: never on the person's keyring, whose items and unlock prompts are theirs. Their notifications still
# show on the person's desktop (the private X server without a display).
scripts/demo_session.sh "$run_dir/session" &
pids+=($!)
for _ in $(seq 300); do [ -s "$run_dir/session/bus" ] && break; sleep 0.1; done
if [ ! -s "$run_dir/session/bus" ]; then
  echo "the demo's session bus did not start" >&2
  exit 1
fi
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$run_dir/session/bus")
export DBUS_SESSION_BUS_ADDRESS
# WebKit's sandbox needs user namespaces; where this machine refuses them, it is switched off for this run.
if ! bwrap --ro-bind / / --unshare-all true 2>/dev/null; then
  echo "this machine refuses the namespaces of WebKit's sandbox: it is off for this run"
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi

# The demo programs' environment, which the demo window tests use too.
set -a && . scripts/demo_environment && set +a
# The desktop entry and icons go to the installation's home (below), also when this runs as root.
export XDG_UTILS_INSTALL_MODE=${XDG_UTILS_INSTALL_MODE:-user}
client=(build/release/bin/velmora "--connect=vl3server://127.0.0.1:$voice_port"
  --trust-root-key=f94cb7d931f2f1ee7db18eee6b7de3bd882c1383cfbc01a0d563e872ab10838d
  "--sync-redirect-file=$run_dir/sync_redirect.json" "--account-ca-file=$run_dir/pki/ca.pem" "${arguments[@]}")
velmoras=()
# An installation of the demo: a home (and so configuration, cache and data folders) of its own in the run's
# folder, removed at the end, so that the demo's account, identities and pictures never reach the person's own
# profile; and a hand-over segment of its own, so that its start is neither handed to a velmora the person runs
# nor to the other installation. The demo's badges show with their pictures (the program takes badge pictures
# only from addresses the system's authorities vouch for): they are put in its cache beforehand. What it downloads
# goes to the person's Downloads folder, where the program would put it, since its own home goes at the end.
# With --second the two windows open side by side, each on half of the screen (as a person would arrange
# them), not one on top of the other: a window placement of its own for each home ($2: 0 the left, 1 the right).
start_installation() {
  local home=$run_dir/$1
  mkdir -p "$home"
  /usr/bin/python3 scripts/demo_account.py cache "$home/.cache/Velmora/Default"
  mkdir -p "$home/.config/Velmora/Default"
  /usr/bin/python3 - "$home/.config/Velmora/Default/preferences.json" "$HOME/Downloads" <<'PY'
import json, sys
json.dump({"filetransfer.download_location": sys.argv[2]}, open(sys.argv[1], "w"))
PY
  # The second installation's remote-apps server listens on a port of its own: the first holds the usual one.
  if [ "$1" = second ]; then
    /usr/bin/python3 scripts/demo_settings.py remote-apps-port "$home/.config/Velmora/Default/settings.db" >/dev/null
  fi
  if [ "$second" = 1 ]; then
    /usr/bin/python3 - "$home/.config/Velmora/Default/placement.json" "$2" "$(xdpyinfo 2>/dev/null |
      sed -n 's/^ *dimensions: *\([0-9]*\)x\([0-9]*\) pixels.*/\1 \2/p' | head -1)" <<'PY'
import json, sys
width, height = (int(n) for n in (sys.argv[3].split() or ["1920", "1080"]))
half = width // 2
bounds = {"x": half * int(sys.argv[2]), "y": 0, "width": half, "height": max(400, height - 60)}
json.dump({"vl_main_window": {"normal_bounds": bounds, "show_state": 0}}, open(sys.argv[1], "w"))
PY
  fi
  env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$home" \
    VELMORA_SINGLE_INSTANCE_SEGMENT="velmora-demo-$1-$$" "${client[@]}" &
  pids+=($!)
  velmoras+=($!)
}
start_installation first 0
if [ "$second" = 1 ]; then
  start_installation second 1
  echo "a second installation runs beside the first (home $run_dir/second)"
fi
if [ -n "$screenshot" ]; then
  # Waits in short sleeps: stopped with the rest, it leaves no sleep behind.
  (for _ in $(seq 80); do sleep 0.1; done
    "${own_home[@]}" import -window root "$screenshot" 2>/dev/null && echo "screenshot: $screenshot") &
  pids+=($!)
fi
echo "velmora runs (pid ${velmoras[*]}); Ctrl-C ends it and the servers"
wait "${velmoras[@]}" || true
