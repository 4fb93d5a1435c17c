#!/usr/bin/env python3
"""Makes the good and bad compressed files of this folder from small sources, with the encoder.

usage: make_files.py ENCODER

Every file's name states the outcome; README.md has a line for each.
"""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TEXT = (b"It was the best of times, it was the worst of times, it was the age of wisdom, "
        b"it was the age of foolishness.\n") * 6
BINARY = bytes(range(256)) + bytes((i * 37) % 256 for i in range(700))


def encode(encoder, data, *options):
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "src"), "wb") as f:
            f.write(data)
        subprocess.run([encoder, *options, "src", "out"], cwd=tmp, check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(tmp, "out"), "rb") as f:
            return f.read()


def put(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


HEADER = 12


def header(length, order_word, dictionary):
    return struct.pack("<III", length, order_word, dictionary)


def main():
    encoder = os.path.abspath(sys.argv[1])
    text = encode(encoder, TEXT)
    binary = encode(encoder, BINARY, "/o6")
    put("good-text.txt", TEXT)
    put("good-text.ari", text)
    put("good-binary.bin", BINARY)
    put("good-binary.ari", binary)
    put("good-empty.ari", encode(encoder, b""))
    put("good-empty.txt", b"")

    length, order_word, dictionary = struct.unpack("<III", text[:HEADER])
    body = text[HEADER:]
    put("bad-empty-file.ari", b"")
    put("bad-short-header.ari", text[:7])
    put("bad-no-flush.ari", text[:19])
    put("bad-truncated-body.ari", text[:len(text) // 2])
    put("bad-truncated-flush.ari", text[:-1])
    put("bad-trailing-byte.ari", text + b"\0")
    put("bad-order.ari", header(length, 257, dictionary) + body)
    put("bad-order-flags.ari", header(length, order_word | 0x10000, dictionary) + body)
    put("bad-dictionary.ari", header(length, order_word, 4096) + body)
    put("bad-bomb.ari", header(0xFFFFFFFF, order_word, dictionary) + body)
    put("bad-length-short.ari", header(length - 1, order_word, dictionary) + body)
    put("bad-alphabet-flag.ari", header(length, order_word | 0x80000000, dictionary) + body)
    flipped = bytearray(text)
    flipped[len(text) // 2] ^= 0x04
    put("bad-body-bitflip.ari", bytes(flipped))
    # The decoder lines the first eight coded bytes up with an interval that starts below 2^32,
    # so the first four are always zero: a one there puts the code beyond the whole interval.
    flipped = bytearray(text)
    flipped[HEADER] ^= 0x01
    put("bad-code-out-of-range.ari", bytes(flipped))
    # The flush bytes are the final interval's low end itself: a bit set that was clear raises
    # the code by less than the final range (at least 2^24), so
    # every symbol still decodes the same and only the comparison with the flush sees it.
    # (Clearing a set bit would take the code below the interval and derail the decoding.)
    flipped = bytearray(text)
    at, bit = next((at, bit) for at in range(len(text) - 1, len(text) - 4, -1)
                   for bit in range(8) if not flipped[at] >> bit & 1)
    flipped[at] |= 1 << bit
    put("bad-flush-bitflip.ari", bytes(flipped))


if __name__ == "__main__":
    main()
