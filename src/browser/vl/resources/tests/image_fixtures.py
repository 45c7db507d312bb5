"""Pictures for the first-frame and frame-extraction tests, made by ImageMagick, gifsicle, apngasm, the WebP
tools and PIL, and the check of a produced frame against PIL's reading of the source.

  image_fixtures.py make DIR          writes the fixtures into DIR
  image_fixtures.py compare FRAME SOURCE X Y W H [FX FY]
      FRAME (a WebP made by the client) decoded by dwebp, from its pixel FX, FY on, equals PIL's first frame of
      SOURCE in the rectangle (X, Y, W, H); pixels transparent in both count as equal. Prints "ok" or the
      first difference.
"""
import os
import struct
import subprocess
import sys
import zlib

from PIL import Image

CONVERT = "/usr/bin/convert"  # ImageMagick itself


def run(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def lzw_literals(indices, min_size):
    """GIF image data that codes every index as a literal, with a clear code every two, so the code size
    never grows."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    codes = [clear]
    for i, index in enumerate(indices):
        if i and i % 2 == 0:
            codes.append(clear)
        codes.append(index)
    codes.append(end)
    bits, count, out = 0, 0, bytearray()
    for code in codes:
        bits |= code << count
        count += min_size + 1
        while count >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    if count:
        out.append(bits & 0xFF)
    blocks = bytearray([min_size])
    for i in range(0, len(out), 255):
        part = out[i:i + 255]
        blocks += bytes([len(part)]) + part
    return bytes(blocks + b"\x00")


def make(d):
    j = lambda name: os.path.join(d, name)
    # A 10 x 10 image at 5, 5 on a 20 x 20 screen.
    run(CONVERT, "-size", "10x10", "xc:red", "-page", "20x20+5+5", j("gif_offset.gif"))
    # Index 3 transparent (and the same picture without the flag).
    pattern = Image.new("P", (8, 8))
    pattern.putpalette([255, 0, 0, 0, 255, 0, 0, 0, 255, 200, 200, 0] + [0, 0, 0] * 252)
    pattern.putdata([(x + y) % 4 for y in range(8) for x in range(8)])
    pattern.save(j("gif_transparent.gif"), transparency=3)
    pattern.save(j("gif_opaque.gif"))
    # An index past a two-entry colour table: drawn opaque white.
    screen = b"GIF89a" + struct.pack("<HH", 4, 1) + bytes([0x80, 0, 0]) + bytes([0, 0, 0, 255, 0, 0])
    image = b"\x2c" + struct.pack("<HHHH", 0, 0, 4, 1) + b"\x00" + lzw_literals([0, 1, 3, 3], 2)
    open(j("gif_past_table.gif"), "wb").write(screen + image + b"\x3b")
    # Rows of their own colours, interlaced by gifsicle.
    rows = Image.new("P", (6, 10))
    rows.putpalette(sum(([r * 25, 255 - r * 25, (r * 70) % 256] for r in range(10)), []) + [0, 0, 0] * 246)
    rows.putdata([y for y in range(10) for x in range(6)])
    rows.save(j("gif_rows.gif"))
    run("gifsicle", "--interlace", j("gif_rows.gif"), "-o", j("gif_interlaced.gif"))
    # A 320 x 320 animation of two frames (also the benchmark's).
    frames = [Image.new("RGB", (320, 320), c) for c in ((30, 60, 90), (200, 100, 0))]
    for i, f in enumerate(frames):
        for y in range(0, 320, 16):
            for x in range(0, 320, 16):
                f.putpixel((x, y), ((x * 3) % 256, (y * 5) % 256, (x + y) % 256))
        f.save(j("frame%d.png" % i))
    frames[0].save(j("anim320.gif"), save_all=True, append_images=frames[1:], duration=100, loop=0)
    run("apngasm", j("anim320.png"), j("frame0.png"), j("frame1.png"))
    run("img2webp", "-lossless", j("frame0.png"), j("frame1.png"), "-o", j("anim320.webp"))
    # An animated PNG, and a PNG whose animation control comes only after its image data (still).
    Image.new("RGB", (8, 8), (0, 0, 255)).save(j("apngframe0.png"))
    Image.new("RGB", (8, 8), (0, 255, 0)).save(j("apngframe1.png"))
    run("apngasm", j("apng.png"), j("apngframe0.png"), j("apngframe1.png"))
    still = open(j("apngframe0.png"), "rb").read()
    iend = still.rindex(b"IEND") - 4
    actl = chunk(b"acTL", struct.pack(">II", 2, 0))
    open(j("apng_actl_after.png"), "wb").write(still[:iend] + actl + still[iend:])
    # An animated WebP whose first frame is 8 x 8 at 4, 6 on a 16 x 16 canvas.
    Image.new("RGBA", (8, 8), (0, 0, 255, 255)).save(j("small.png"))
    Image.new("RGBA", (16, 16), (255, 255, 0, 255)).save(j("canvas.png"))
    run("cwebp", "-quiet", "-lossless", j("small.png"), "-o", j("small.webp"))
    run("cwebp", "-quiet", "-lossless", j("canvas.png"), "-o", j("canvas.webp"))
    run("webpmux", "-frame", j("small.webp"), "+100+4+6", "-frame", j("canvas.webp"), "+100+0+0", "-loop", "0",
        "-o", j("anim_offset.webp"))
    # Still pictures.
    run("cwebp", "-quiet", j("apngframe0.png"), "-o", j("still.webp"))
    Image.new("RGB", (8, 8), (9, 9, 9)).save(j("still.jpg"))
    Image.new("RGB", (8, 8), (9, 9, 9)).save(j("still.bmp"))
    Image.new("RGB", (8, 8), (9, 9, 9)).save(j("still.tiff"))


def read_pam(path):
    data = open(path, "rb").read()
    header, _, pixels = data.partition(b"ENDHDR\n")
    fields = dict(line.split(b" ", 1) for line in header.splitlines()[1:] if b" " in line)
    w, h, depth = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), int(fields[b"DEPTH"])
    assert depth == 4, depth
    return w, h, pixels


def compare(frame, source, x, y, w, h, fx=0, fy=0):
    pam = frame + ".pam"
    run("dwebp", "-quiet", "-pam", frame, "-o", pam)
    fw, fh, pixels = read_pam(pam)
    if fx + w > fw or fy + h > fh:
        return "frame of %dx%d holds no %dx%d at %d,%d" % (fw, fh, w, h, fx, fy)
    ref = Image.open(source)
    ref.seek(0)
    ref = ref.convert("RGBA")
    for j in range(h):
        for i in range(w):
            at = 4 * ((fy + j) * fw + fx + i)
            ours = tuple(pixels[at:at + 4])
            theirs = ref.getpixel((x + i, y + j))
            if ours[3] == 0 and theirs[3] == 0:
                continue
            if ours != theirs:
                return "pixel %d,%d: %s, expected %s" % (i, j, ours, theirs)
    return "ok"


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        print(compare(sys.argv[2], sys.argv[3], *map(int, sys.argv[4:])))
