#!/usr/bin/env python3
"""The framed format as a user runs it: /b and /j, the console, files and pipes, /t and /l, and
damage refused with the frame named, nothing committed to a file and, on standard output, only
the frames that passed.

usage: frames_test.py OSTR UNOSTR
"""
import os
import pty
import random
import re
import struct
import subprocess
import sys
import tempfile
import unittest

from terminal import run_on_terminal

OSTR = UNOSTR = None
MIB = 1 << 20
HEADER = 24   # the file header
RECORD = 28   # each frame's record, and the end record
# Small settings keep the runs quick; the format is the same at any.
FAST = ["/o4", "/m16"]


def words(size, seed):
    """Text from a first-order chain over a few words: it compresses, but does not repeat."""
    vocabulary = [b"the ", b"sea ", b"shell ", b"she ", b"sells ", b"by ", b"shore ", b"and ",
                  b"light ", b"house ", b"keeper ", b"of ", b"night ", b"watch ", b"\n"]
    rng = random.Random(seed)
    out, word = bytearray(), 0
    while len(out) < size:
        word = (word * 7 + rng.randrange(5)) % len(vocabulary)
        out += vocabulary[word]
    return bytes(out[:size])


# Three frames at /b1: text (coded), random bytes (stored) and a short tail of text (coded).
SOURCE = words(MIB, 1) + random.Random(2).randbytes(MIB) + words(100000, 3)


def records(framed):
    """(offset, number, kind, block length, payload length) of every frame record."""
    found, at = [], HEADER
    while True:
        number, kind = struct.unpack_from("<IB", framed, at)
        if kind == 0:
            return found
        block, payload = struct.unpack_from("<II", framed, at + 8)
        found.append((at, number, kind, block, payload))
        at += RECORD + payload


class Frames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="ostr-frames-")
        cls.dir = cls.tmp.name
        with open(os.path.join(cls.dir, "source"), "wb") as f:
            f.write(SOURCE)
        p = subprocess.run([OSTR, *FAST, "/b1", "/j3", "source", "source.osf"], cwd=cls.dir,
                           capture_output=True, timeout=300)
        cls.encoded = (p.returncode, p.stdout.decode("latin-1"), p.stderr)
        with open(os.path.join(cls.dir, "source.osf"), "rb") as f:
            cls.framed = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        for name in os.listdir(self.dir):
            if name not in ("source", "source.osf"):
                os.unlink(os.path.join(self.dir, name))

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_full(self, *args, **kw):
        p = subprocess.run(args, cwd=self.dir, capture_output=True, timeout=300, **kw)
        return p.returncode, p.stdout, p.stderr

    def test_the_console_of_a_framed_run(self):
        status, out, err = self.encoded
        self.assertEqual((status, err), (0, b""))
        lines = out.split("\n")
        self.assertEqual(lines[1:8], ["Use /? to get some help.", "Tree Node size = 36",
                                      "Model MaxOrder = 4", "DictionarySize = 16M",
                                      "Block size = 1M", "Threads = 3",
                                      "\rInp=%d Out=%d F3    " % (len(SOURCE), len(self.framed))])
        self.assertRegex(lines[8], r"^You'd just wasted \d+\.\d{3}s$")

    def test_frames_hold_what_the_source_needs(self):
        self.assertEqual(self.framed[:8], b"\x89OSF\r\n\x1a\n")
        frames = records(self.framed)
        self.assertEqual([(n, k, b) for _, n, k, b, _ in frames],
                         [(0, 1, MIB), (1, 3, MIB), (2, 1, 100000)])
        self.assertEqual(frames[1][4], MIB)  # stored as is
        self.assertLess(frames[0][4], MIB // 3)
        end = len(self.framed) - RECORD
        self.assertEqual(struct.unpack_from("<IBxxxQ", self.framed, end), (3, 0, len(SOURCE)))

    def test_the_bytes_do_not_depend_on_the_threads(self):
        for threads in ("/j1", "/j2"):
            status, _, _ = self.run_full(OSTR, "/q", *FAST, "/b1", threads, "source", "again")
            self.assertEqual(status, 0)
            self.assertEqual(self.read("again"), self.framed, threads)

    def test_round_trips_by_files_and_pipes(self):
        for threads in ("/j1", "/j4"):
            status, out, err = self.run_full(UNOSTR, threads, "source.osf", "back")
            self.assertEqual((status, err), (0, b""), threads)
            self.assertIn(b"Block size = 1M\n", out)
            self.assertEqual(self.read("back"), SOURCE, threads)
        p = subprocess.run(f"cat source | {OSTR} /q {' '.join(FAST)} /b1 - - | {UNOSTR} /q - - "
                           f"| cmp - source", shell=True, cwd=self.dir, capture_output=True,
                           timeout=300)
        self.assertEqual(p.returncode, 0, p.stderr)
        status, out, _ = self.run_full(UNOSTR, "/q", "-", "-", input=self.framed)
        self.assertEqual((status, out), (0, SOURCE))

    def test_without_b_the_classic_stream_as_before(self):
        small = SOURCE[:3000]
        self.write("small", small)
        status, _, _ = self.run_full(OSTR, "/q", "small", "small.ari")
        self.assertEqual(status, 0)
        classic = self.read("small.ari")
        self.assertEqual(struct.unpack_from("<I", classic)[0], len(small))
        status, out, _ = self.run_full(OSTR, "/q", "/j2", "-", "-", input=small)
        self.assertEqual((status, out), (0, classic))  # /j alone changes nothing
        self.assertEqual(self.run_full(UNOSTR, "/q", "/j2", "small.ari", "x")[0], 0)
        self.assertEqual(self.read("x"), small)

    def test_an_empty_source(self):
        status, out, _ = self.run_full(OSTR, "/q", "/b1", "-", "-", input=b"")
        self.assertEqual(status, 0)
        self.assertEqual(len(out), HEADER + RECORD)
        self.assertEqual(self.run_full(UNOSTR, "/q", "-", "-", input=out), (0, b"", b""))

    def test_test_and_list(self):
        status, out, _ = self.run_full(UNOSTR, "/t", "source.osf")
        self.assertEqual(status, 0)
        self.assertRegex(out.decode(), r"You'd just wasted \d+\.\d{3}s\n$")
        status, out, _ = self.run_full(UNOSTR, "/l", "source.osf")
        self.assertEqual(status, 0)
        frames = records(self.framed)
        kinds = {1: "coded over 123 symbols", 3: "stored"}
        listing = "".join("Frame %d at offset %d: %d bytes in %d, %s\n" %
                          (n, at, b, p, kinds[k]) for at, n, k, b, p in frames)
        self.assertIn("Model MaxOrder = 4\nDictionarySize = 16M\nBlock size = 1M\n" + listing +
                      "Frames = 3\nStored frames = 1\nSource length = %d\n"
                      "Compressed size = %d\nBits per byte = %.3f\n"
                      % (len(SOURCE), len(self.framed), 8 * len(self.framed) / len(SOURCE)),
                      out.decode())
        self.assertNotIn(b"Tree Node size", out)
        self.assertEqual(sorted(os.listdir(self.dir)), ["source", "source.osf"])

    def test_options(self):
        for tool, args in ((OSTR, ["/b0"]), (OSTR, ["/b4096"]), (OSTR, ["/j0"]),
                           (OSTR, ["/j257"]), (OSTR, ["/b"]), (UNOSTR, ["/b1"]),
                           (UNOSTR, ["/j0"])):
            status, out, err = self.run_full(tool, *args, "source", "x")
            self.assertEqual(status, 1, args)
            self.assertTrue(out.endswith(b"Invalid option!\n"), (args, out))
            self.assertIn(b"unknown option", err)
        for tool, name in ((OSTR, b"ostr"), (UNOSTR, b"unostr")):
            status, out, _ = self.run_full(tool, "/?")
            self.assertEqual(status, 0)
            self.assertIn(b"/j#    - Threads for", out, name)
            self.assertIn(b"half of the physical memory", out, name)
        self.assertIn(b"/b#    - Frames of # MiB (1..4095)", self.run_full(OSTR, "/?")[1])

    def damaged(self, at, bit=4):
        framed = bytearray(self.framed)
        framed[at] ^= 1 << bit
        return bytes(framed)

    def test_a_damaged_frame_on_standard_output(self):
        # The stored frame's payload: frame 0 comes out, then the refusal names frame 1.
        at, _, _, _, _ = records(self.framed)[1]
        status, out, err = self.run_full(UNOSTR, "-", "-", input=self.damaged(at + RECORD + 5))
        self.assertEqual(status, 1)
        self.assertEqual(out, SOURCE[:MIB])
        message = "frame 1 at offset %d: block checksum does not match" % at
        self.assertTrue(err.decode().endswith(
            "Not a valid compressed file: %s.\nunostr: standard input: %s\n" % (message, message)),
            err)

    def test_damage_commits_nothing_to_a_file(self):
        frames = records(self.framed)
        swapped = (self.framed[:frames[1][0]] + self.framed[frames[2][0]:-RECORD] +
                   self.framed[frames[1][0]:frames[2][0]] + self.framed[-RECORD:])
        cases = [  # (bytes, the message's end)
            (self.damaged(frames[2][0] + 9), "frame 2 at offset %d: record check does not match"
             % frames[2][0]),
            (self.damaged(frames[0][0] + RECORD + 100), "frame 0 at offset %d: " % HEADER),
            (swapped, "frame 1 at offset %d: holds another frame's number" % frames[1][0]),
            (self.framed[:-1], "frame 3 at offset %d: data ends inside a record"
             % (len(self.framed) - RECORD)),
            (self.framed + b"\0", "end record 3 at offset %d: data left over after the end "
             "record" % (len(self.framed) - RECORD)),
        ]
        self.write("old", b"old contents")
        for framed, message in cases:
            self.write("bad.osf", framed)
            for args in (["bad.osf", "old"], ["/t", "bad.osf"]):
                status, out, err = self.run_full(UNOSTR, *args)
                self.assertEqual(status, 1, (message, args))
                last = out.decode().split("\n")[-2]
                self.assertTrue(last.startswith("Not a valid compressed file: " + message),
                                (last, message))
                self.assertIn(b"unostr: bad.osf: " + message.encode(), err)
                self.assertEqual(self.read("old"), b"old contents")
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 ["bad.osf", "old", "source", "source.osf"])
            status, out, _ = self.run_full(UNOSTR, "/l", "bad.osf")
            if framed is swapped or framed in (self.framed[:-1], self.framed + b"\0"):
                self.assertEqual(status, 1, message)  # the listing reads every record

    def test_progress_is_rewritten_in_place_on_a_terminal(self):
        status, out, _ = run_on_terminal([UNOSTR, "/j1", "source.osf", "back"], self.dir)
        self.assertEqual(status, 0)
        lines = re.findall(rb"\rInp=(\d+) Out=(\d+) F(\d)    ", out)
        self.assertGreater(len(lines), 3)  # each frame and twice a second while one is in hand
        self.assertEqual(lines[-1], (b"%d" % len(SOURCE), b"%d" % len(self.framed), b"3"))
        self.assertIn(b"F1    ", out)
        done = [int(i) for i, _, _ in lines]
        self.assertEqual(done, sorted(done))

    def test_a_framed_source_is_not_read_from_a_terminal(self):
        master, slave = pty.openpty()
        try:
            p = subprocess.run([UNOSTR, "-", "out"], cwd=self.dir, stdin=slave,
                               capture_output=True, timeout=60)
            self.assertEqual(p.returncode, 1)
            self.assertIn(b"compressed data is not read from a terminal", p.stderr)
            p = subprocess.run([OSTR, "/b1", "source", "-"], cwd=self.dir, stdout=slave,
                               stderr=subprocess.PIPE, timeout=60)
            self.assertEqual(p.returncode, 1)
            self.assertIn(b"compressed data is not written to a terminal", p.stderr)
        finally:
            os.close(slave)
            os.close(master)


if __name__ == "__main__":
    OSTR, UNOSTR = (os.path.abspath(p) for p in sys.argv[1:3])
    del sys.argv[1:3]
    unittest.main(verbosity=1)
