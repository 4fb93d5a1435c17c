#!/usr/bin/env python3
"""The inputs whose compressed outputs outputs.txt pins: files the repository ships, and
generated texts and binary shapes made from a fixed seed.

usage: make_inputs.py REPO_DIR OUT_DIR     (writes every input to OUT_DIR, for a look or a
                                            benchmark; pins_test.py makes them in memory)

The generator is integer arithmetic and its own linear congruential sequence only, so every
Python version makes the same bytes; outputs.txt holds each input's SHA-256 as well, which
tells a changed generator from a changed encoder. The binary inputs stand in for the shapes of
the corpus files geo, obj2, pic and kennedy.xls.
"""
import math
import os
import struct
import sys

MASK64 = (1 << 64) - 1


class Lcg:
    """Knuth's MMIX constants; the high 32 bits of each state are the output."""

    def __init__(self, seed):
        self.state = seed & MASK64

    def next(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) & MASK64
        return self.state >> 32

    def below(self, n):
        return self.next() % n

    def skewed(self, n):
        """0 to n - 1, small values far more often than large ones, as word use is."""
        return n - 1 - math.isqrt(self.below(n * n))


WORDS = ("the of and to a in that it was he for on as with his is at by had not be "
         "but from they which you one her all she there were this an would their we him "
         "been has when who will more no if out so said what up its about into than them "
         "can only other new some could time these two may then do first any my now such "
         "like our over man me even most made after also did many before must through back "
         "years where much your way well down should because each just those people how too "
         "little state good very make world still own see men work long get here between both "
         "life being under never day same another know while last might us great old year off "
         "come since against go came right used take three light house keeper lamp sea storm "
         "night shore rock boat tower wind wave ship harbour signal oil wick glass stair").split()


def text(seed, size, full):
    """Prose over the words above, wrapped at 72 columns; `full` adds markup, tildes, CR LF
    line ends, accented letters in UTF-8 and now and then a few bytes of any value."""
    random = Lcg(seed)
    accented = ["caf\u00e9", "na\u00efve", "\u00fcber", "se\u00f1or", "fa\u00e7ade",
                "r\u00e9sum\u00e9", "\u00e0 la", "M\u00fcller"]
    out, line = bytearray(), bytearray()
    sentence_start = True
    while len(out) + len(line) < size:
        roll = random.below(100)
        if full and roll < 6:
            word = accented[random.below(len(accented))].encode("utf-8")
        elif full and roll < 9:
            word = b"{\\b " + WORDS[random.skewed(len(WORDS))].encode() + b"}"
        elif full and roll < 10:
            word = bytes(random.below(256) for _ in range(1 + random.below(3)))
        elif 10 <= roll < 12:
            word = str(random.below(2000)).encode()
        else:
            word = WORDS[random.skewed(len(WORDS))].encode()
        if sentence_start:
            word = word[:1].upper() + word[1:]
            sentence_start = False
        end = random.below(12)
        if end == 0:
            word += b"."
            sentence_start = True
        elif end == 1:
            word += b","
        elif end == 2 and full:
            word += b" ~"
        if len(line) + len(word) + 1 > 72:
            out += line.rstrip(b" ") + (b"\r\n" if full and random.below(4) == 0 else b"\n")
            line = bytearray()
            if sentence_start and random.below(5) == 0:
                out += b"\n"
        line += word + b" "
    out += line
    return bytes(out[:size])


def table(seed, rows):
    """Comma-separated records: a running number, small and skewed counts, a name from a
    few, a yes or no."""
    random = Lcg(seed)
    lines = []
    for i in range(rows):
        answer = "yes" if random.below(3) == 0 else "no"
        lines.append(f"{i},{random.below(100)},{random.skewed(50) * 7},lamp{random.below(9)},"
                     f"{answer}\n")
    return "".join(lines).encode()


def random_bytes(seed, size, alphabet):
    random = Lcg(seed)
    return bytes(random.below(alphabet) for _ in range(size))


def runs(seed, size):
    """Runs of one byte, long and short, with a stray byte now and then."""
    random = Lcg(seed)
    out = bytearray()
    while len(out) < size:
        out += bytes([b"abz"[random.below(3)]]) * (1 + random.skewed(400))
        if random.below(4) == 0:
            out.append(48 + random.below(10))
    return bytes(out[:size])


def float_records(seed, traces=40, samples=256):
    """Like geo: each trace a 16-byte header of big-endian integers, then samples as 32-bit
    big-endian floats of a damped, noisy oscillation. The samples are integers over 2^8,
    exact in a float, so the bytes do not depend on any rounding."""
    random = Lcg(seed)
    out = bytearray()
    for t in range(traces):
        out += struct.pack(">IIII", t + 1, 4 * samples, 1000 + 25 * t, 0)
        x1 = x0 = 0
        for n in range(samples):
            kick = (1 << 17) - (n << 12) if n < 8 else 0
            x2 = (1900 * x1 - 960 * x0) // 1024 + kick + random.below(4096) - 2048
            x2 = max(-(1 << 23) + 1, min((1 << 23) - 1, x2))
            x0, x1 = x1, x2
            out += struct.pack(">f", x2 / 256)
    return bytes(out)


def object_code(seed, size):
    """Like obj2: functions of 68000-style two-byte opcodes, some with big-endian operands,
    between a link and an unlink-return, then a table of symbol names and addresses."""
    random = Lcg(seed)
    opcodes = [0x2F0E, 0x4EB9, 0x206E, 0x2D40, 0x4A80, 0x6700, 0x6600, 0x7000, 0x508F,
               0x48E7, 0x4CDF, 0x2040, 0x3028, 0x41EE, 0xD0AE, 0x4878, 0x588F, 0x6000]
    with_word = {0x206E, 0x2D40, 0x6700, 0x6600, 0x3028, 0x41EE, 0xD0AE, 0x4878, 0x6000}
    names = ["_main", "_open_file", "_read_record", "_write_line", "_lamp_on", "_lamp_off",
             "_check_wick", "_log_weather", "_ring_bell", "_trim", "_wind_clock"]
    code, symbols = bytearray(), bytearray()
    while len(code) < size * 4 // 5:
        name = names[random.below(len(names))] + str(random.below(40))
        symbols += struct.pack(">I", len(code)) + name.encode() + b"\0"
        code += struct.pack(">HH", 0x4E56, (-4 * (1 + random.below(8))) & 0xFFFF)
        for _ in range(4 + random.below(40)):
            op = opcodes[random.skewed(len(opcodes))]
            code += struct.pack(">H", op)
            if op == 0x4EB9:
                code += struct.pack(">I", 2 * random.below(size // 2))
            elif op in with_word:
                code += struct.pack(">H", (-2 * random.below(64)) & 0xFFFF)
        code += struct.pack(">HH", 0x4E5E, 0x4E75)
    return bytes(code + symbols)[:size]


def sparse_bitmap(seed, rows=220, width=216):
    """Like pic: one bit per pixel, mostly white (zero bytes), with lines of text made of a
    few glyph rows repeated, and a ruled line."""
    random = Lcg(seed)
    glyphs = [[random.below(256) & random.below(256) for _ in range(10)] for _ in range(24)]
    out = bytearray()
    row = 0
    while row < rows:
        blank = 4 + random.skewed(30)
        out += bytes(width * blank)
        row += blank
        if random.below(6) == 0:
            out += bytes(8) + b"\xff" * (width - 16) + bytes(8)
            row += 1
            continue
        margin = 10 + random.below(20)
        letters = [random.skewed(len(glyphs)) if random.below(6) else None
                   for _ in range(width - margin - 12)]
        for g in range(10):
            line = bytearray(margin)
            for letter in letters:
                line.append(0 if letter is None else glyphs[letter][g])
            out += line + bytes(width - len(line))
        row += 10
    return bytes(out[:rows * width])


def spreadsheet(seed, rows=420):
    """Like kennedy.xls: BIFF-style records (type and length, little-endian), a label and
    number cells per row with repeated formats and values in cents, an index block of
    zeros."""
    random = Lcg(seed)
    labels = [b"Harbour dues", b"Lamp oil", b"Wicks", b"Glass", b"Stores", b"Wages"]
    out = bytearray(struct.pack("<HHHH", 0x0809, 4, 0x0600, 0x0010))
    out += bytes(512)
    for r in range(rows):
        label = labels[random.skewed(len(labels))]
        out += struct.pack("<HHHHHH", 0x0204, 8 + len(label), r, 0, 0x0F, len(label)) + label
        for c in range(1, 6):
            cents = random.skewed(100) * 25 if c < 5 else 100 * (r % 12 + 1)
            out += struct.pack("<HHHHHd", 0x0203, 14, r, c, 0x15 + c % 2, cents / 100)
    out += struct.pack("<HH", 0x000A, 0)
    return bytes(out)


def inputs(repo):
    """(name, bytes) of every pinned input, in the table's order."""
    files = os.path.join(repo, "tests", "files")

    def read(*path):
        with open(os.path.join(repo, *path), "rb") as f:
            return f.read()

    return [
        ("fixture-text", read(files, "good-text.txt")),
        ("fixture-binary", read(files, "good-binary.bin")),
        ("empty", b""),
        ("lighthouse", read("samples", "lighthouse.txt")),
        ("text-classic", text(11, 100000, False)),
        ("text-full", text(12, 40000, True)),
        ("table-classic", table(6, 1500)),
        ("random-classic", random_bytes(13, 6000, 123)),
        ("random-full", random_bytes(14, 6000, 256)),
        ("runs", runs(15, 8000)),
        ("float-records", float_records(16)),
        ("object-code", object_code(17, 40000)),
        ("sparse-bitmap", sparse_bitmap(18)),
        ("spreadsheet", spreadsheet(19)),
    ]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    os.makedirs(sys.argv[2], exist_ok=True)
    for name, data in inputs(sys.argv[1]):
        with open(os.path.join(sys.argv[2], name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
