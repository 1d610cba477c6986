#!/usr/bin/env python3
"""Writes a PNG of a rectangle of an X screen dump (XWD, as Xvfb -fbdir
keeps its screen): xwd-to-png.py SCREEN.xwd OUT.png [X Y WIDTH HEIGHT].
Only the TrueColor dumps of 24 or 32 bits per pixel that Xvfb writes."""
import struct
import sys
import zlib


def main():
    if len(sys.argv) not in (3, 7):
        sys.exit(__doc__)
    data = open(sys.argv[1], "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, _, _, depth, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask, ncolors = fields[14], fields[15], fields[16], fields[19]
    if depth not in (24, 32) or bits_per_pixel != 32:
        sys.exit(f"unsupported dump: depth {depth}, {bits_per_pixel} bits per pixel")
    x, y, w, h = (int(v) for v in sys.argv[3:]) if len(sys.argv) == 7 else (0, 0, width, height)
    x, y = max(0, x), max(0, y)
    w, h = min(w, width - x), min(h, height - y)
    pixels = data[header_size + ncolors * 12:]
    order = "<" if byte_order == 0 else ">"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    rows = bytearray()
    for row in range(y, y + h):
        rows.append(0)
        start = row * bytes_per_line + x * 4
        for (value,) in struct.iter_unpack(order + "I", pixels[start:start + w * 4]):
            rows += bytes(((value & red_mask) >> rs, (value & green_mask) >> gs, (value & blue_mask) >> bs))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    open(sys.argv[2], "wb").write(png)


if __name__ == "__main__":
    main()
