"""QuickLZ 1.5 block codec at level 1 without streaming buffer, written independently of the client's C++.

The decompressor is memory-safe: it never reads outside the block nor writes past the announced size, and it
refuses what the reference's safe decoder refuses, plus matches on unset slots and long-form lengths below 3.
The compressor produces the 64-bit reference's blocks byte for byte (position 0 is never a match source).
"""

FLAG_COMPRESSED = 0x01
FLAG_LONG_HEADER = 0x02
LONG_HEADER_THRESHOLD = 216


class QuickLZ_Error(ValueError):
    """A block that the memory-safe decoder refuses."""


def _slot(b0, b1, b2):
    v = b0 | (b1 << 8) | (b2 << 16)
    return (v ^ (v >> 12)) & 0xFFF


def read_header(block):
    """(header size, block size, original size, compressed flag); raises QuickLZ_Error when cut short."""
    if len(block) < 1:
        raise QuickLZ_Error("empty block")
    flag = block[0]
    if flag & FLAG_LONG_HEADER:
        if len(block) < 9:
            raise QuickLZ_Error("long header cut short")
        return (9, int.from_bytes(block[1:5], "little"), int.from_bytes(block[5:9], "little"),
                bool(flag & FLAG_COMPRESSED))
    if len(block) < 3:
        raise QuickLZ_Error("short header cut short")
    return 3, block[1], block[2], bool(flag & FLAG_COMPRESSED)


def decompress(block, limit=None):
    """Decodes one block (bytes after it are ignored) and returns the original bytes.

    Raises QuickLZ_Error when the header is cut short, states a block longer than the bytes given or an
    original size above `limit`, or when the body is damaged.
    """
    block = bytes(block)
    header, total, n, compressed = read_header(block)
    if total > len(block) or total < header:
        raise QuickLZ_Error("block length %d does not fit %d bytes" % (total, len(block)))
    if limit is not None and n > limit:
        raise QuickLZ_Error("original size %d above the limit %d" % (n, limit))
    if not compressed:
        if header + n > total:
            raise QuickLZ_Error("stored block shorter than its original size")
        return block[header:header + n]
    end = total
    src = header
    out = bytearray()
    table = {}
    pending = 0  # first token start not yet entered in the table
    starts = []  # token starts not yet entered, in order
    control = 1
    while len(out) < n:
        if control == 1:
            if end - src < 4:
                raise QuickLZ_Error("control word beyond the block")
            control = int.from_bytes(block[src:src + 4], "little")
            src += 4
        if end - src < 4:
            raise QuickLZ_Error("token beyond the block")
        p = len(out)
        if control & 1:
            b0 = block[src]
            b1 = block[src + 1]
            slot = (b0 >> 4) | (b1 << 4)
            if b0 & 0x0F:
                length = (b0 & 0x0F) + 2
                src += 2
            else:
                length = block[src + 2]
                src += 3
                if length < 3:
                    raise QuickLZ_Error("long-form match shorter than 3")
            while pending < len(starts) and starts[pending] <= p - 3:
                q = starts[pending]
                table[_slot(out[q], out[q + 1], out[q + 2])] = q
                pending += 1
            origin = table.get(slot)
            if origin is None or origin > p - 3:
                raise QuickLZ_Error("match source out of range")
            if length > n - p - 4:
                raise QuickLZ_Error("match reaches into the last 4 bytes")
            for k in range(length):
                out.append(out[origin + k])
            starts.append(p)
            control >>= 1
        elif p < n - 11:
            count = 0
            c = control
            while count < 4 and not (c & 1):
                count += 1
                c >>= 1
            for k in range(count):
                starts.append(p + k)
            out += block[src:src + count]
            src += count
            control = c
        else:
            while len(out) < n:
                if control == 1:
                    src += 4  # a control word, skipped unread: its flags no longer matter
                    control = 1 << 31
                if src >= end:
                    raise QuickLZ_Error("tail literal beyond the block")
                out.append(block[src])
                src += 1
                control >>= 1
        # drop token starts that can never be looked up again, keeping the list short
        if pending > 4096:
            del starts[:pending]
            pending = 0
    return bytes(out)


def compress(data):
    """Compresses `data` (1 byte or more) into one block, identical to the 64-bit reference's output."""
    data = bytes(data)
    n = len(data)
    if n == 0:
        raise ValueError("QuickLZ refuses empty input")
    long_header = n >= LONG_HEADER_THRESHOLD
    header = 9 if long_header else 3
    body = bytearray(4)  # the reserved control word of the first group
    control_at = 0
    flags = 0
    tokens = 0
    table = {}
    literals_since_match = 0
    i = 0
    last_main = n - 11
    while i < n:
        if tokens == 31:
            if i <= last_main and i > n // 2 and len(body) > i - i // 32:
                return _stored(data, long_header)
            body[control_at:control_at + 4] = (flags | 0x80000000).to_bytes(4, "little")
            control_at = len(body)
            body += b"\0\0\0\0"
            flags = 0
            tokens = 0
        if i <= last_main:
            s = _slot(data[i], data[i + 1], data[i + 2])
            c = table.get(s)
            table[s] = i
            take = False
            if c is not None and c != 0:
                if data[c:c + 3] == data[i:i + 3] and i - c >= 3:
                    take = True
                elif (c == i - 1 and literals_since_match >= 3 and i >= 4
                      and data[i - 3:i + 4] == bytes([data[i]]) * 7):
                    take = True
            if take:
                cap = min(255, n - 4 - i)
                length = 0
                while length < cap and data[c + length] == data[i + length]:
                    length += 1
                if length <= 17:
                    v = (s << 4) | (length - 2)
                    body += v.to_bytes(2, "little")
                else:
                    body += (s << 4).to_bytes(2, "little") + bytes([length])
                flags |= 1 << tokens
                tokens += 1
                i += length
                literals_since_match = 0
                continue
        body.append(data[i])
        tokens += 1
        i += 1
        literals_since_match += 1
    body[control_at:control_at + 4] = (flags | 0x80000000).to_bytes(4, "little")
    if len(body) < 9:
        body += bytes(9 - len(body))
    total = header + len(body)
    if long_header:
        head = bytes([0x47]) + total.to_bytes(4, "little") + n.to_bytes(4, "little")
    else:
        head = bytes([0x45, total, n])
    return head + bytes(body)


def _stored(data, long_header):
    n = len(data)
    if long_header:
        return bytes([0x46]) + (9 + n).to_bytes(4, "little") + n.to_bytes(4, "little") + data
    return bytes([0x44, 3 + n, n]) + data
