"""The other end of the pipe library's socket in its tests: commands on standard input, one per line, each
answered "ok ..." on standard output once done.

  send <hex>            write the bytes
  split <hex> <k>...    write them in pieces ending at the given offsets, a short pause after each
  close                 close the socket
  drain <n>             read n bytes, check they are whole frames of pipe "P" whose data are 4-byte sequence
                        numbers from 0 on; answer "ok <frames> <in order: 1/0>"
  fnv <text>            answer the FNV-1a 64 of the text in hex ("fnv -" for the empty text)
"""
import socket
import struct
import sys
import time

sock = socket.socket(fileno=int(sys.argv[1]))
sock.setblocking(True)


def fnv1a(data):
    h = 0xcbf29ce484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def read_exactly(n):
    chunks = []
    while n:
        chunk = sock.recv(min(n, 1 << 20))
        if not chunk:
            break
        chunks.append(chunk)
        n -= len(chunk)
    return b"".join(chunks)


def answer(text="ok"):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    cmd = words[0]
    if cmd == "send":
        sock.sendall(bytes.fromhex(words[1]))
        answer()
    elif cmd == "split":
        data = bytes.fromhex(words[1])
        start = 0
        for end in [int(w) for w in words[2:]] + [len(data)]:
            sock.sendall(data[start:end])
            start = end
            time.sleep(0.02)   # lets the reader see each piece on its own (the result holds either way)
        answer()
    elif cmd == "close":
        sock.close()
        answer()
    elif cmd == "drain":
        data = read_exactly(int(words[1]))
        ident = fnv1a(b"P")
        frames, at, expected, ordered = 0, 0, 0, 1
        while at + 6 <= len(data):
            size, header = struct.unpack_from("<IH", data, at)
            pipe, = struct.unpack_from("<Q", data, at + header)
            seq, = struct.unpack_from("<I", data, at + header + 8)
            if pipe != ident or seq != expected or header != 6:
                ordered = 0
            expected += 1
            frames += 1
            at += size
        if at != len(data):
            ordered = 0
        answer("ok %d %d" % (frames, ordered))
    elif cmd == "fnv":
        text = "" if words[1] == "-" else words[1]
        answer("ok %016x" % fnv1a(text.encode()))
