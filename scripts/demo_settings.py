#!/usr/bin/python3
"""Settings of a demo installation that scripts/run.sh writes before the installation's first start.

    demo_settings.py remote-apps-port SETTINGS_DB
        a settings database (the program's layout, version 4) whose remote-apps server listens on a free loopback
        port instead of the usual 5899; prints the port. Two installations on one machine cannot both listen on
        5899: the second's every start would fail, and after the tenth it would give remote applications up with
        "Remote applications disabled, too many failures".
"""

import json
import socket
import sqlite3
import sys

LAYOUT_VERSION = 4
CATALOGUE = "VL3Tables"
STORE = "json_blobs"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def remote_apps_port(database):
    port = free_port()
    db = sqlite3.connect(database)
    with db:
        db.execute(f"CREATE TABLE IF NOT EXISTS {CATALOGUE} (key varchar NOT NULL UNIQUE,timestamp integer unsigned NOT NULL)")
        db.execute(f"CREATE INDEX IF NOT EXISTS index_{CATALOGUE}_key ON {CATALOGUE} (key)")
        db.execute(f"CREATE TABLE IF NOT EXISTS {STORE} (timestamp integer unsigned NOT NULL,key varchar NOT NULL UNIQUE,value varchar)")
        db.execute(f"CREATE INDEX IF NOT EXISTS index_{STORE}_key ON {STORE} (key)")
        db.execute(f"INSERT OR REPLACE INTO {CATALOGUE} (key, timestamp) VALUES (?, 0)", (STORE,))
        db.execute(f"INSERT OR REPLACE INTO {STORE} (timestamp, key, value) VALUES (0, 'remoteApps', ?)",
                   (json.dumps({"port": port}, separators=(",", ":")),))
        db.execute(f"PRAGMA user_version = {LAYOUT_VERSION}")
    db.close()
    return port


def main(argv):
    if len(argv) == 3 and argv[1] == "remote-apps-port":
        print(remote_apps_port(argv[2]))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
