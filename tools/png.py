"""The PNG file format, as the drawing tools write it: chunks with their checksums, the image header and the
frame of signature and end chunk around them."""

import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"

# Colour types of the image header.
PALETTE = 3
RGBA = 6


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def image_header(width, height, bit_depth, colour_type):
    """The IHDR chunk: deflate compression, adaptive filtering, no interlacing."""
    return chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0))


def file(chunks):
    """A whole file: the signature, the chunks in order, then the end chunk."""
    return SIGNATURE + b"".join(chunks) + chunk(b"IEND", b"")
