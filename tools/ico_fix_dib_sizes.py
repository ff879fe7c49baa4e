#!/usr/bin/python3
"""Copies an .ico file, setting biSizeImage of each DIB image to the bytes of
its colour image and AND mask together.

icotool leaves the mask out of that field, while the icon loaders and the
editors that read the field expect it to cover everything after the header.
PNG images pass through untouched. Any other header field that is not what
the build asked icotool for (32-bit, uncompressed, no colour table) stops the
build rather than being silently patched.

usage: ico_fix_dib_sizes.py IN.ico OUT.ico
"""
import struct
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
BITMAPINFOHEADER = struct.Struct("<IiiHHIIiiII")
ICONDIRENTRY = struct.Struct("<BBBBHHII")


def fix(data: bytearray) -> None:
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1 or count == 0:
        raise SystemExit("not an icon file")
    for index in range(count):
        _, _, _, _, _, _, size, offset = ICONDIRENTRY.unpack_from(data, 6 + index * ICONDIRENTRY.size)
        if data[offset:offset + 8] == PNG_SIGNATURE:
            continue
        (header_size, width, height, planes, bits, compression, _,
         xres, yres, used, important) = BITMAPINFOHEADER.unpack_from(data, offset)
        if (header_size, planes, bits, compression, used, important) != (40, 1, 32, 0, 0, 0) \
                or height != 2 * width or (xres, yres) != (0, 0):
            raise SystemExit(f"image {index + 1}: unexpected bitmap header")
        colour = width * width * 4
        mask = ((width + 31) // 32) * 4 * width
        if header_size + colour + mask != size:
            raise SystemExit(f"image {index + 1}: size {size} is not header, colour and mask")
        struct.pack_into("<I", data, offset + 20, colour + mask)


def main() -> None:
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    with open(sys.argv[1], "rb") as source:
        data = bytearray(source.read())
    fix(data)
    with open(sys.argv[2], "wb") as target:
        target.write(data)


if __name__ == "__main__":
    main()
