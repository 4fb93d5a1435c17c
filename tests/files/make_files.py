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

    length, order_word, dictionary = struct.unpack("<III", text[:12])
    body = text[12:]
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
    flipped = bytearray(text)
    flipped[-3] ^= 0x80
    put("bad-flush-bitflip.ari", bytes(flipped))


if __name__ == "__main__":
    main()
