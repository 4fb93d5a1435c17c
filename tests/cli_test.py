#!/usr/bin/env python3
"""The two programs as a user runs them: console text, exit statuses, files made or left alone.

usage: cli_test.py OSTR UNOSTR
"""
import os
import resource
import signal
import subprocess
import sys
import tempfile
import unittest

OSTR = UNOSTR = None
SAMPLE = b"The quick brown fox jumps over the lazy dog.\n" * 40

ENCODER_USAGE = (
    "Usage: ostr [options] [<source>] [<destination>]\n\n"
    "/?, /h - This text\n"
    "/o#    - Model order+1 selection (0..65536)\n"
    "/m#    - Dictionary size in megabytes (0..4095)\n"
    "Source by default equals to book1, dest to book1.ari :)\n")


def limit_file_size():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))


def limit_address_space():
    resource.setrlimit(resource.RLIMIT_AS, (200 << 20, 200 << 20))


class Cli(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="ostr-cli-")
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_tool(self, tool, *args, **kw):
        p = subprocess.run([tool, *args], cwd=self.dir, capture_output=True, timeout=120, **kw)
        return p.returncode, p.stdout.decode("latin-1")

    def files(self):
        return sorted(os.listdir(self.dir))

    def test_run_prints_settings_progress_and_time(self):
        self.write("in", SAMPLE)
        status, out = self.run_tool(OSTR, "/o5", "/m7", "in", "in.ari")
        self.assertEqual(status, 0)
        lines = out.split("\n")
        self.assertTrue(lines[0].startswith("Ostrane Demo v2.01, Encoder"))
        self.assertEqual(lines[1:5], ["Use /? to get some help.", "Tree Node size = 36",
                                      "Model MaxOrder = 5", "DictionarySize = 7M"])
        self.assertTrue(lines[5].startswith("\rInp=0 Out=12 M36 O1    \rInp=1024 Out="))
        self.assertRegex(lines[5], r"\rInp=%d Out=%d M\d+ O\d+    $" %
                         (len(SAMPLE), os.path.getsize(self.path("in.ari")) - 8))
        self.assertRegex(lines[6], r"^You'd just wasted \d+\.\d{3}s$")
        self.assertEqual(lines[7:], [""])

    def test_usage(self):
        for args in (["/?"], ["/h"], ["/o5", "/?"], ["-H"]):
            status, out = self.run_tool(OSTR, *args)
            self.assertEqual(status, 0, args)
            self.assertTrue(out.endswith("Use /? to get some help.\n" + ENCODER_USAGE), out)
        self.assertEqual(self.files(), [])
        status, out = self.run_tool(UNOSTR, "/?")
        self.assertEqual(status, 0)
        self.assertIn("Usage: unostr [options] [<source>] [<destination>]\n\n", out)

    def test_failures_say_why_and_leave_nothing(self):
        self.write("book1", SAMPLE)
        self.write("in", SAMPLE)
        cases = [
            ([OSTR, "/o257", "in", "x"], "Invalid option!\n"),
            ([OSTR, "/m4096", "in", "x"], "Invalid option!\n"),
            ([OSTR, "/q", "in", "x"], "Invalid option!\n"),
            ([UNOSTR, "/o3", "in", "x"], "Invalid option!\n"),
            ([OSTR, "missing", "x"], "Failed to open file.\n"),  # never falls back on book1
            ([OSTR, ".", "x"], "Failed to open file.\n"),
            ([OSTR, "in", "no/such/dir/x"], "Failed to create output file.\n"),
            ([UNOSTR, "missing", "x"], "Failed to open file.\n"),
            ([UNOSTR, "in", "x"], None),  # not a compressed file
        ]
        for args, message in cases:
            status, out = self.run_tool(*args)
            self.assertEqual(status, 1, args)
            last = out.split("\n")[-2] + "\n"
            if message:
                self.assertEqual(last, message, args)
            else:
                self.assertTrue(last.startswith("Not a valid compressed file: "), out)
            self.assertEqual(self.files(), ["book1", "in"], args)

    def test_defaults_and_round_trip(self):
        self.write("book1", SAMPLE)
        self.assertEqual(self.run_tool(OSTR)[0], 0)
        self.assertEqual(self.run_tool(UNOSTR)[0], 0)
        self.assertEqual(self.read("book1.out"), SAMPLE)
        self.assertEqual(self.files(), ["book1", "book1.ari", "book1.out"])

    def test_empty_source(self):
        self.write("empty", b"")
        status, out = self.run_tool(OSTR, "empty", "empty.ari")
        self.assertEqual(status, 0)
        self.assertIn("\rInp=0 Out=12 M36 O1    \n", out)
        self.assertEqual(self.read("empty.ari"),
                         bytes([0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0]) + bytes(8))
        self.assertEqual(self.run_tool(UNOSTR, "empty.ari", "empty.out")[0], 0)
        self.assertEqual(self.read("empty.out"), b"")

    def test_paths_and_names(self):
        self.write("in", SAMPLE)
        # An absolute path is a name, not an option; so is "-o5" after the source name.
        status, out = self.run_tool(OSTR, self.path("in"), "-o5", "ignored")
        self.assertEqual(status, 0)
        self.assertIn("Model MaxOrder = 256\n", out)
        self.assertEqual(self.files(), ["-o5", "in"])
        status, _ = self.run_tool(OSTR, "--", "in", self.path("abs.ari"), "extra")
        self.assertEqual(status, 0)
        self.assertIn("abs.ari", self.files())
        self.assertNotIn("extra", self.files())

    def test_same_file_as_source_and_destination(self):
        self.write("f", SAMPLE)
        self.assertEqual(self.run_tool(OSTR, "f", "f")[0], 0)
        self.assertEqual(self.run_tool(UNOSTR, "f", "f")[0], 0)
        self.assertEqual(self.read("f"), SAMPLE)
        self.assertEqual(self.files(), ["f"])

    def test_failed_write_keeps_the_old_destination(self):
        self.write("in", os.urandom(5000))
        self.write("out", b"old contents")
        status, out = self.run_tool(OSTR, "in", "out", preexec_fn=limit_file_size)
        self.assertEqual(status, 1)
        self.assertTrue(out.endswith("Failed to write output file.\n"), out)
        self.assertEqual(self.read("out"), b"old contents")
        self.assertEqual(self.files(), ["in", "out"])

    def test_out_of_memory_says_so(self):
        # A source larger than the address space allowed cannot be read into memory.
        if "ASAN_OPTIONS" in os.environ:
            self.skipTest("the sanitizers need more address space than the limit allows")
        with open(self.path("big"), "wb") as f:
            f.truncate(300 << 20)
        status, out = self.run_tool(OSTR, "/m1", "big", "big.ari", preexec_fn=limit_address_space)
        self.assertEqual(status, 1)
        self.assertTrue(out.endswith("Not enough memory.\n"), out[-200:])
        self.assertEqual(self.files(), ["big"])

    def test_bad_compressed_file_keeps_the_old_destination(self):
        self.write("in", SAMPLE)
        self.assertEqual(self.run_tool(OSTR, "in", "in.ari")[0], 0)
        packed = bytearray(self.read("in.ari"))
        packed[len(packed) // 2] ^= 0x10
        self.write("bad.ari", bytes(packed))
        self.write("out", b"old contents")
        status, out = self.run_tool(UNOSTR, "bad.ari", "out")
        self.assertEqual(status, 1)
        self.assertIn("Not a valid compressed file: ", out)
        self.assertEqual(self.read("out"), b"old contents")
        self.assertEqual(self.files(), ["bad.ari", "in", "in.ari", "out"])


if __name__ == "__main__":
    OSTR, UNOSTR = (os.path.abspath(p) for p in sys.argv[1:3])
    del sys.argv[1:3]
    unittest.main(verbosity=1)
