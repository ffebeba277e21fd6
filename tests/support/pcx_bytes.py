"""PCX and DCX files as bytes, for the Python tests: black-and-white pages
run-length coded as the format has them, and a DCX of such pages behind a
directory of 1024 entries."""

import struct

DCX_MAGIC = 0x3ADE68B1


def bilevel_pcx(width, height, line):
    """A 1-bit PCX page of `width` x `height` at 204 x 196 dpi whose line y
    holds the bytes line(y, bytes_per_line)."""
    bpl = ((width + 7) // 8 + 1) & ~1
    header = bytearray(128)
    header[0:4] = bytes([10, 5, 1, 1])
    struct.pack_into("<hhhhhh", header, 4, 0, 0, width - 1, height - 1, 204, 196)
    header[65] = 1
    struct.pack_into("<hh", header, 66, bpl, 1)
    data = bytearray()
    for y in range(height):
        for b in line(y, bpl):
            # A byte that looks like a count goes as a run of one.
            data += bytes([0xC1, b]) if b >= 0xC0 else bytes([b])
    return bytes(header) + bytes(data)


def dcx(pages):
    """A DCX of `pages` (each a PCX's bytes) in order."""
    table = bytearray(4 * 1025)
    struct.pack_into("<I", table, 0, DCX_MAGIC)
    body = bytearray()
    for i, page in enumerate(pages):
        struct.pack_into("<I", table, 4 + 4 * i, len(table) + len(body))
        body += page
    return bytes(table) + bytes(body)
