# A remote app for the tests: python3-websockets driven by one JSON command per line on standard input,
# one JSON answer per line on standard output. Connections are named by the test.
import asyncio
import json
import sys

import websockets

PORT = int(sys.argv[1])
conns = {}


def closed_code(ws):
    return ws.close_code if ws.close_code is not None else -1


async def op_open(cmd):
    host = cmd.get("host", "127.0.0.1")
    uri = "ws://%s:%d/" % (host, PORT)
    try:
        ws = await websockets.connect(uri, host="127.0.0.1", port=PORT, extra_headers=cmd.get("headers", {}),
                                      max_size=None, max_queue=cmd.get("max_queue", 32), compression=None,
                                      open_timeout=20, ping_interval=None, close_timeout=5)
    except websockets.exceptions.InvalidStatusCode as error:
        return {"ok": False, "status": error.status_code}
    except (OSError, websockets.exceptions.WebSocketException, asyncio.TimeoutError) as error:
        return {"ok": False, "error": type(error).__name__}
    conns[cmd["c"]] = ws
    return {"ok": True}


async def op_send(cmd):
    ws = conns[cmd["c"]]
    text = cmd["text"] if "text" in cmd else "x" * cmd["size"]
    try:
        await ws.send(text)
    except websockets.exceptions.ConnectionClosed:
        return {"closed": closed_code(ws)}
    return {"ok": True}


async def op_recv(cmd):
    ws = conns[cmd["c"]]
    try:
        return {"message": await asyncio.wait_for(ws.recv(), cmd.get("timeout", 20))}
    except asyncio.TimeoutError:
        return {"timeout": True}
    except websockets.exceptions.ConnectionClosed:
        return {"closed": closed_code(ws)}


async def op_flood(cmd):
    ws = conns[cmd["c"]]
    sent = 0
    try:
        for _ in range(cmd["count"]):
            await ws.send(cmd["text"])
            sent += 1
        await asyncio.wait_for(ws.wait_closed(), 20)
    except websockets.exceptions.ConnectionClosed:
        pass
    except asyncio.TimeoutError:
        return {"timeout": True, "sent": sent}
    return {"closed": closed_code(ws), "sent": sent}


async def op_close(cmd):
    await conns.pop(cmd["c"]).close()
    return {"ok": True}


async def op_http(cmd):
    reader, writer = await asyncio.open_connection("127.0.0.1", PORT)
    writer.write(cmd["request"].encode())
    await writer.drain()
    try:
        data = await asyncio.wait_for(reader.read(), 20)
    except asyncio.TimeoutError:
        data = b""
    writer.close()
    return {"response": data.decode(errors="replace").split("\r\n")[0]}


async def op_raw(cmd):
    """Sends `data` on a plain TCP connection and reads whatever comes until the server closes it or `timeout`
    passes: whether it closed, and the first line it sent."""
    reader, writer = await asyncio.open_connection("127.0.0.1", PORT)
    writer.write(cmd["data"].encode())
    await writer.drain()
    received = b""
    closed = False
    try:
        while True:
            chunk = await asyncio.wait_for(reader.read(65536), cmd.get("timeout", 20))
            if not chunk:
                closed = True
                break
            received += chunk
    except asyncio.TimeoutError:
        pass
    except ConnectionError:
        closed = True
    writer.close()
    return {"closed": closed, "head": received.split(b"\r\n")[0].decode(errors="replace")}


OPS = {"open": op_open, "send": op_send, "recv": op_recv, "flood": op_flood, "close": op_close, "http": op_http,
       "raw": op_raw}


async def main():
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            break
        cmd = json.loads(line)
        answer = await OPS[cmd["op"]](cmd)
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()


asyncio.run(main())
