#!/usr/bin/python3
"""Writes src/linux_main/startup_order.txt: the program's functions that run from its start to its idle start
page, in the order their code was first reached, which the optimised tree's link places first in the program's
code. The kernel maps a program's code 64 KiB around each page that faults, so functions that run at start-up
spread over the whole binary keep nearly all of it resident; placed together, they take a few megabytes.

Each round starts the program on a desktop of its own (Xvfb and a session bus without service activation) under
`perf record` (every page fault, and the running code sampled), waits until it idles, ends it, and adds the
functions whose code faulted or was sampled; the program is linked again with the longer list and the next round
finds the functions that shared a page with the ones placed before. Needs perf (linux-perf), Xvfb and dbus-daemon; run on a built optimised tree:

    /usr/bin/python3 scripts/order_startup_code.py [build/release] [rounds]
"""
import bisect
import os
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ORDER = os.path.join(ROOT, "src", "linux_main", "startup_order.txt")
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>
</policy></busconfig>
"""
IDLE_SECONDS = 12


def text_symbols(program):
    """The program's code symbols by address, sorted."""
    out = subprocess.run(["nm", "--defined-only", "-n", program], capture_output=True, text=True, check=True).stdout
    addresses, names = [], []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "tTwW":
            addresses.append(int(parts[0], 16))
            names.append(parts[2])
    return addresses, names


def one_round(program, home, display):
    """Runs the program once to its idle start page; answers the addresses (relative to its load address) of
    the faults in its code."""
    env = dict(os.environ, HOME=home, DISPLAY=f":{display}", XDG_RUNTIME_DIR=os.path.join(home, "run"),
               XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"), LIBGL_ALWAYS_SOFTWARE="1",
               VELMORA_SINGLE_INSTANCE_SEGMENT=f"velmora-order-{os.getpid()}")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    config = os.path.join(home, "bus.conf")
    with open(config, "w") as f:
        f.write(BUS_CONFIG)
    bus = subprocess.Popen(["dbus-daemon", "--config-file", config, "--nofork", "--print-address"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    data = os.path.join(home, "faults.data")
    # Every fault, and the code running 20,000 times a second: a function that shares its page with one placed
    # already faults no more, so the samples find such functions sooner than the faults alone would.
    perf = subprocess.Popen(["perf", "record", "-q", "-e", "page-faults/period=1/", "-e", "cpu-clock/freq=20000/",
                             "-d", "-o", data, program],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(IDLE_SECONDS)
        children = subprocess.run(["pgrep", "-P", str(perf.pid)], capture_output=True, text=True).stdout.split()
        if not children:
            raise SystemExit("the program ended before it idled")
        pid = int(children[0])
        with open(f"/proc/{pid}/maps") as f:
            maps = [line.split() for line in f]
        base = min(int(m[0].split("-")[0], 16) for m in maps if len(m) >= 6 and m[5] == program)
        code = [tuple(int(x, 16) for x in m[0].split("-")) for m in maps
                if len(m) >= 6 and m[5] == program and "x" in m[1]]
        os.kill(pid, signal.SIGTERM)
        perf.wait(timeout=30)
    finally:
        if perf.poll() is None:
            perf.kill()
        bus.terminate()
        bus.wait()
    out = subprocess.run(["perf", "script", "-i", data, "-F", "event,ip,addr"], capture_output=True, text=True).stdout
    faults, samples = [], []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 3:
            continue
        fault = parts[0].startswith("page-faults")
        address = int(parts[1] if fault else parts[2], 16)   # a fault's data address, a sample's code address
        if any(lo <= address < hi for lo, hi in code):
            (faults if fault else samples).append(address - base)
    return faults, samples


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release"))
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    program = os.path.join(build, "bin", "velmora")
    order = []
    if os.path.exists(ORDER):
        with open(ORDER) as f:
            order = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    known = set(order)
    # Xvfb picks a free display and writes its number once it accepts connections.
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        with os.fdopen(read_end) as announced:
            display = int(announced.readline())
        for number in range(rounds):
            subprocess.run(["cmake", "--build", build, "--target", "velmora"], check=True, stdout=subprocess.DEVNULL)
            addresses, names = text_symbols(program)
            with tempfile.TemporaryDirectory(prefix="velmora-order-") as home:
                faults, samples = one_round(program, home, display)
            added = 0
            for address in faults + samples:
                at = bisect.bisect_right(addresses, address) - 1
                if at >= 0 and names[at] not in known:
                    known.add(names[at])
                    order.append(names[at])
                    added += 1
            print(f"round {number + 1}: {len(faults)} faults in the code, {len(samples)} samples there, "
                  f"{added} functions added, {len(order)} listed")
            with open(ORDER, "w") as f:
                f.write("# Written by scripts/order_startup_code.py: the functions that run at start-up, placed first.\n")
                f.write("\n".join(order) + "\n")
            if added == 0:
                break
    finally:
        xvfb.terminate()
        xvfb.wait()
    subprocess.run(["cmake", "--build", build, "--target", "velmora"], check=True, stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
