#!/usr/bin/env python3
"""Turns a 24- or 32-bit TrueColor `xwd` dump (standard input) into a PNG (the file named)."""
import struct
import sys
import zlib


def main():
    data = sys.stdin.buffer.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bpp, line = fields[7], fields[11], fields[12]
    ncolors = fields[19]
    if bpp not in (24, 32):
        sys.exit(f"xwd_to_png: {bpp} bits per pixel is not supported")
    step = bpp // 8
    pixels = data[header_size + 12 * ncolors:]
    rows = bytearray()
    for y in range(height):
        row = pixels[y * line:y * line + width * step]
        rows.append(0)
        rgb = bytearray(width * 3)
        if byte_order == 0:  # LSB first: B G R [X]
            rgb[0::3], rgb[1::3], rgb[2::3] = row[2::step], row[1::step], row[0::step]
        else:  # [X] R G B
            first = step - 3
            rgb[0::3], rgb[1::3], rgb[2::3] = row[first::step], row[first + 1::step], row[first + 2::step]
        rows += rgb

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b"")
    with open(sys.argv[1], "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
