#!/usr/bin/env python3
"""The two programs as a user runs them: console text, exit statuses, files made or left alone,
and the process around them (descriptors, destinations of every kind, signals, pipes).

usage: cli_test.py OSTR UNOSTR [FAULT_SHIM]
"""
import os
import pty
import resource
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from terminal import run_on_terminal

OSTR = UNOSTR = FAULT_SHIM = None
SAMPLE = b"The quick brown fox jumps over the lazy dog.\n" * 40

ENCODER_USAGE = (
    "Usage: ostr [options] [<source>] [<destination>]\n\n"
    "/?, /h - This text\n"
    "/o#    - Model order+1 selection (0..256)\n"
    "/m#    - Dictionary size in megabytes (0..4095)\n"
    "Source by default equals to book1, dest to book1.ari :)\n")


def limit_file_size():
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

    def run_full(self, tool, *args, **kw):
        """Status, standard output and standard error, as bytes."""
        p = subprocess.run([tool, *args], cwd=self.dir, capture_output=True, timeout=120, **kw)
        return p.returncode, p.stdout, p.stderr

    def files(self):
        return sorted(os.listdir(self.dir))

    def pack(self, data=SAMPLE, name="in"):
        self.write(name, data)
        self.assertEqual(self.run_tool(OSTR, name, name + ".ari")[0], 0)
        return self.read(name + ".ari")

    # The console and the options.

    def test_run_prints_settings_and_one_progress_line_when_not_a_terminal(self):
        self.write("in", SAMPLE)
        status, out = self.run_tool(OSTR, "/o5", "/m7", "in", "in.ari")
        self.assertEqual(status, 0)
        lines = out.split("\n")
        self.assertTrue(lines[0].startswith("Ostrane Demo v2.01, Encoder"))
        self.assertEqual(lines[1:5], ["Use /? to get some help.", "Tree Node size = 36",
                                      "Model MaxOrder = 5", "DictionarySize = 7M"])
        self.assertRegex(lines[5], r"^\rInp=%d Out=%d M\d+ O\d+    $" %
                         (len(SAMPLE), os.path.getsize(self.path("in.ari")) - 8))
        self.assertRegex(lines[6], r"^You'd just wasted \d+\.\d{3}s$")
        self.assertEqual(lines[7:], [""])

    def run_on_terminal(self, tool, *args, env=None):
        """Status, the terminal's text (its line ends as "\\n") and standard error."""
        status, out, err = run_on_terminal([tool, *args], self.dir, env=env, timeout=120)
        return status, out.decode("latin-1").replace("\r\n", "\n"), err.decode()

    def test_progress_is_rewritten_in_place_on_a_terminal(self):
        self.write("in", SAMPLE)
        status, out, _ = self.run_on_terminal(OSTR, "in", "in.ari")
        self.assertEqual(status, 0)
        self.assertIn("\rInp=0 Out=12 M36 O1    \rInp=1024 Out=", out)

    def test_usage_and_version(self):
        for args in (["/?"], ["/h"], ["/o5", "/?"], ["-H"], ["--help"]):
            status, out = self.run_tool(OSTR, *args)
            self.assertEqual(status, 0, args)
            self.assertIn("Use /? to get some help.\n" + ENCODER_USAGE, out)
            self.assertIn("/q     - Quiet", out)
        self.assertEqual(self.files(), [])
        status, out = self.run_tool(UNOSTR, "/?")
        self.assertEqual(status, 0)
        self.assertIn("Usage: unostr [options] [<source>] [<destination>]\n\n", out)
        for tool, name in ((OSTR, "ostr"), (UNOSTR, "unostr")):
            status, out = self.run_tool(tool, "--version")
            self.assertEqual(status, 0)
            self.assertRegex(out.split("\n")[-2], r"^%s \d+\.\d+\.\d+$" % name)

    def test_failures_say_why_and_leave_nothing(self):
        self.write("book1", SAMPLE)
        self.write("in", SAMPLE)
        os.mkdir(self.path("d"))
        # (command, the one-line message, what standard error says, files afterwards)
        cases = [
            ([OSTR, "/o257", "in", "x"], "Invalid option!\n", "ostr: /o257: unknown option"),
            ([OSTR, "/m4096", "in", "x"], "Invalid option!\n", "ostr: /m4096: "),
            ([OSTR, "/x", "in", "x"], "Invalid option!\n", "ostr: /x: "),
            ([OSTR, "/t", "in", "x"], "Invalid option!\n", "ostr: /t: "),
            ([UNOSTR, "/o3", "in", "x"], "Invalid option!\n", "unostr: /o3: "),
            ([OSTR, "missing", "x"], "Failed to open file.\n",
             "ostr: missing: No such file or directory"),  # never falls back on book1
            ([OSTR, "d", "x"], "Failed to open file.\n", "ostr: d: Is a directory"),
            ([OSTR, "in", "no/such/dir/x"], "Failed to create output file.\n",
             "ostr: no/such/dir/x: No such file or directory"),
            ([OSTR, "in", "d"], "Failed to create output file.\n", "ostr: d: Is a directory"),
            ([UNOSTR, "missing", "x"], "Failed to open file.\n", "unostr: missing: No such file"),
            ([UNOSTR, "in", "x"], "Not a valid compressed file: ", "unostr: in: "),
            ([UNOSTR, "/t", "in"], "Not a valid compressed file: ", "unostr: in: "),
            ([UNOSTR, "/l", "in"], "Not a valid compressed file: ", ""),
        ]
        for args, message, error in cases:
            status, out, err = self.run_full(*args)
            self.assertEqual(status, 1, args)
            last = out.decode("latin-1").split("\n")[-2] + "\n"
            self.assertTrue(last.startswith(message), (args, out))
            self.assertIn(error, err.decode(), args)
            self.assertEqual(self.files(), ["book1", "d", "in"], args)

    def test_a_directory_destination_fails_before_coding(self):
        self.write("in", SAMPLE)
        os.mkdir(self.path("d"))
        status, out = self.run_tool(OSTR, "in", "d")
        self.assertEqual(status, 1)
        self.assertNotIn("Tree Node size", out)

    def test_extra_arguments_are_named_on_standard_error(self):
        self.write("in", SAMPLE)
        status, out, err = self.run_full(OSTR, "in", "x", "/o5", "more")
        self.assertEqual(status, 0)
        self.assertIn(b"Model MaxOrder = 256\n", out)
        self.assertEqual(err, b"ostr: /o5: extra argument ignored\n"
                              b"ostr: more: extra argument ignored\n")
        self.assertEqual(self.files(), ["in", "x"])

    def test_quiet(self):
        self.write("in", SAMPLE)
        self.assertEqual(self.run_full(OSTR, "/q", "in", "in.ari"), (0, b"", b""))
        self.assertEqual(self.run_full(UNOSTR, "/q", "in.ari", "out"), (0, b"", b""))
        self.assertEqual(self.read("out"), SAMPLE)
        status, out, err = self.run_full(OSTR, "/q", "missing", "x")
        self.assertEqual((status, out), (1, b"Failed to open file.\n"))
        self.assertIn(b"missing", err)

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

    # Test and list.

    def test_test_and_list(self):
        packed = self.pack()
        status, out = self.run_tool(UNOSTR, "/t", "in.ari")
        self.assertEqual(status, 0)
        self.assertRegex(out, r"You'd just wasted \d+\.\d{3}s\n$")
        status, out = self.run_tool(UNOSTR, "/l", "in.ari")
        self.assertEqual(status, 0)
        self.assertIn("Source length = %d\nModel MaxOrder = 256\nDictionarySize = 512M\n"
                      "Alphabet = 123 symbols\nCompressed size = %d\nBits per byte = %.3f\n"
                      % (len(SAMPLE), len(packed), 8 * len(packed) / len(SAMPLE)), out)
        self.assertNotIn("Tree Node size", out)
        bad = bytearray(packed)
        bad[len(bad) // 2] ^= 0x10
        self.write("bad.ari", bytes(bad))
        self.assertEqual(self.run_tool(UNOSTR, "/t", "bad.ari")[0], 1)
        self.assertEqual(self.files(), ["bad.ari", "in", "in.ari"])

    # Standard input and output.

    def test_pipes_both_ways(self):
        packed = self.pack()
        status, out, err = self.run_full(OSTR, "-", "-", input=SAMPLE)
        self.assertEqual(status, 0)
        self.assertEqual(out, packed)
        self.assertIn(b"Tree Node size = 36\n", err)  # the console moves to standard error
        status, out, err = self.run_full(UNOSTR, "-", "-", input=packed)
        self.assertEqual((status, out), (0, SAMPLE))
        status, out, _ = self.run_full(UNOSTR, "/q", "in.ari", "-")
        self.assertEqual((status, out), (0, SAMPLE))
        p = subprocess.run(f"cat in | {OSTR} - - | {UNOSTR} - - | cmp - in", shell=True,
                           cwd=self.dir, capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(self.files(), ["in", "in.ari"])

    def test_compressed_data_and_terminals(self):
        self.write("in", SAMPLE)
        master, slave = pty.openpty()
        try:
            p = subprocess.run([OSTR, "in", "-"], cwd=self.dir, stdout=slave,
                               stderr=subprocess.PIPE, timeout=60)
            self.assertEqual(p.returncode, 1)
            self.assertIn(b"compressed data is not written to a terminal", p.stderr)
            p = subprocess.run([UNOSTR, "-", "out"], cwd=self.dir, stdin=slave,
                               capture_output=True, timeout=60)
            self.assertEqual(p.returncode, 1)
            self.assertIn(b"compressed data is not read from a terminal", p.stderr)
        finally:
            os.close(slave)
            os.close(master)
        self.assertEqual(self.files(), ["in"])

    def test_closed_standard_descriptors(self):
        self.write("in", SAMPLE)
        # No descriptor 1 (and then none of 0, 1, 2): the console text must not land in the file.
        for closed in ("1>&-", "0<&- 1>&- 2>&-"):
            for name in ("x.ari", "x.out"):
                if os.path.exists(self.path(name)):
                    os.unlink(self.path(name))
            p = subprocess.run(f"{OSTR} in x.ari {closed}; echo $? >status", shell=True,
                               cwd=self.dir, timeout=60)
            self.assertEqual(self.read("status"), b"0\n", closed)
            p = subprocess.run(f"{UNOSTR} x.ari x.out {closed}", shell=True, cwd=self.dir,
                               timeout=60)
            self.assertEqual(p.returncode, 0, closed)
            self.assertEqual(self.read("x.out"), SAMPLE, closed)

    def test_closed_console_pipe_does_not_end_the_run(self):
        self.write("in", SAMPLE * 50)
        p = subprocess.run(f"{OSTR} in x.ari | head -c 10 >/dev/null; echo ${{PIPESTATUS[0]}}",
                           shell=True, executable="/bin/bash", cwd=self.dir, capture_output=True,
                           timeout=60)
        self.assertEqual(p.stdout, b"0\n")
        self.assertEqual(self.run_tool(UNOSTR, "x.ari", "x.out")[0], 0)
        self.assertEqual(self.read("x.out"), SAMPLE * 50)
        self.assertEqual(self.files(), ["in", "x.ari", "x.out"])

    # Destinations of every kind.

    def test_fifo_destination_is_written_directly(self):
        self.write("in", SAMPLE)
        os.mkfifo(self.path("p"))
        reader = subprocess.Popen(["cat", self.path("p")], stdout=subprocess.PIPE)
        status, _ = self.run_tool(OSTR, "in", "p")
        packed = reader.communicate(timeout=60)[0]
        self.assertEqual(status, 0)
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("p")).st_mode))
        self.write("got.ari", packed)
        self.assertEqual(self.run_tool(UNOSTR, "got.ari", "got")[0], 0)
        self.assertEqual(self.read("got"), SAMPLE)

    def test_device_destination_is_written_directly(self):
        self.pack()
        try:
            os.mknod(self.path("null"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        except OSError:
            self.skipTest("no device node can be made here (not root)")
        self.assertEqual(self.run_tool(UNOSTR, "in.ari", "null")[0], 0)
        self.assertTrue(stat.S_ISCHR(os.lstat(self.path("null")).st_mode))
        self.assertEqual(self.files(), ["in", "in.ari", "null"])
        # /dev/null itself, in a mount namespace of the test's own, where a copy stands in it.
        p = subprocess.run(["unshare", "-m", "sh", "-c",
                            f"mount --bind {self.path('null')} /dev/null && "
                            f"{UNOSTR} in.ari /dev/null >/dev/null && test -c /dev/null"],
                           cwd=self.dir, capture_output=True, timeout=60)
        if p.returncode != 0 and (b"unshare" in p.stderr or b"mount" in p.stderr):
            return  # no namespaces in this sandbox; the node above made the point
        self.assertEqual(p.returncode, 0, p.stderr)

    def test_symlink_stays_a_symlink(self):
        self.write("in", SAMPLE)
        os.mkdir(self.path("sub"))
        os.symlink("sub/real.ari", self.path("link"))  # dangling: the file is made where it points
        self.assertEqual(self.run_tool(OSTR, "in", "link")[0], 0)
        self.assertTrue(os.path.islink(self.path("link")))
        self.assertEqual(os.listdir(self.path("sub")), ["real.ari"])
        first = self.read("sub/real.ari")
        self.assertEqual(self.run_tool(OSTR, "/o2", "in", "link")[0], 0)  # replaced beside it
        self.assertTrue(os.path.islink(self.path("link")))
        self.assertNotEqual(self.read("sub/real.ari"), first)
        self.assertEqual(os.listdir(self.path("sub")), ["real.ari"])
        os.symlink("loop", self.path("loop"))
        status, out, err = self.run_full(OSTR, "in", "loop")
        self.assertEqual(status, 1)
        self.assertIn(b"Too many levels of symbolic links", err)

    def test_modes_are_kept_and_never_opened_up(self):
        self.write("in", SAMPLE)
        self.write("p.ari", b"old")
        os.chmod(self.path("p.ari"), 0o600)
        self.assertEqual(self.run_tool(OSTR, "in", "p.ari")[0], 0)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("p.ari")).st_mode), 0o600)
        os.chmod(self.path("p.ari"), 0o640)
        self.assertEqual(self.run_tool(OSTR, "in", "p.ari")[0], 0)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("p.ari")).st_mode), 0o640)
        # A private source gives a private archive, whatever the umask allows.
        os.chmod(self.path("in"), 0o600)
        self.assertEqual(self.run_tool(OSTR, "in", "new.ari")[0], 0)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("new.ari")).st_mode), 0o600)
        os.chmod(self.path("in"), 0o644)
        self.assertEqual(self.run_tool(OSTR, "in", "open.ari", preexec_fn=lambda: os.umask(0o022))[0], 0)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("open.ari")).st_mode), 0o644)

    def test_longest_names(self):
        self.write("in", SAMPLE)
        for length in (249, 255):
            name = "a" * length
            self.assertEqual(self.run_tool(OSTR, "in", name)[0], 0, length)
            self.assertEqual(self.run_tool(UNOSTR, name, "b" * length)[0], 0, length)
            self.assertEqual(self.read("b" * length), SAMPLE)
            os.unlink(self.path(name))
            os.unlink(self.path("b" * length))
        self.assertEqual(self.files(), ["in"])

    # Limits and failures of the system.

    def test_failed_write_keeps_the_old_destination(self):
        self.write("in", os.urandom(5000))
        self.write("out", b"old contents")
        # SIGXFSZ is not ignored here: the program itself must turn it into a failed write.
        status, out, err = self.run_full(OSTR, "in", "out", preexec_fn=limit_file_size)
        self.assertEqual(status, 1)
        self.assertTrue(out.endswith(b"\nFailed to write output file.\n"), out)
        self.assertIn(b"ostr: out: File too large", err)
        self.assertEqual(self.read("out"), b"old contents")
        self.assertEqual(self.files(), ["in", "out"])

    def test_out_of_memory_says_so(self):
        # A source larger than the address space allowed cannot be read into memory; from 2^31
        # bytes a 32-bit process cannot even ask for it (sparse files, so nothing is written).
        if "ASAN_OPTIONS" in os.environ:
            self.skipTest("the sanitizers need more address space than the limit allows")
        for size in (300 << 20, 3 << 30):
            with open(self.path("big"), "wb") as f:
                f.truncate(size)
            status, out = self.run_tool(OSTR, "/m1", "big", "big.ari",
                                        preexec_fn=limit_address_space)
            self.assertEqual(status, 1, size)
            self.assertTrue(out.endswith("Not enough memory.\n"), out[-200:])
            self.assertEqual(self.files(), ["big"])

    def test_oversized_source_is_refused_before_it_is_read(self):
        if "ASAN_OPTIONS" in os.environ:
            self.skipTest("the sanitizers need more address space than the limit allows")
        with open(self.path("huge"), "wb") as f:
            f.truncate(1 << 32)  # sparse: one byte over the limit
        status, out = self.run_tool(OSTR, "huge", "huge.ari", preexec_fn=limit_address_space)
        self.assertEqual(status, 1)
        self.assertTrue(out.endswith(
            "Source too large: at most 4294967295 bytes can be compressed.\n"), out)
        self.assertEqual(self.files(), ["huge"])

    def test_bad_compressed_file_keeps_the_old_destination(self):
        packed = bytearray(self.pack())
        packed[len(packed) // 2] ^= 0x10
        self.write("bad.ari", bytes(packed))
        self.write("out", b"old contents")
        status, out = self.run_tool(UNOSTR, "bad.ari", "out")
        self.assertEqual(status, 1)
        self.assertIn("\nNot a valid compressed file: ", out)
        self.assertEqual(self.read("out"), b"old contents")
        self.assertEqual(self.files(), ["bad.ari", "in", "in.ari", "out"])

    # Faults of the system, injected.

    def run_with_fault(self, fault, tool, *args, terminal=False):
        if not FAULT_SHIM:
            self.skipTest("no fault shim given")
        if "ASAN_OPTIONS" in os.environ:
            self.skipTest("the sanitizers' runtime must come first among the libraries")
        env = dict(os.environ, LD_PRELOAD=FAULT_SHIM, OSTR_FAULT=fault)
        if not terminal:
            p = subprocess.run([tool, *args], cwd=self.dir, capture_output=True, env=env,
                               timeout=120)
            return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")
        return self.run_on_terminal(tool, *args, env=env)

    def test_each_failure_of_the_output_file(self):
        self.write("in", SAMPLE)
        self.write("old", b"old contents")
        self.pack()
        for fault, reason in (("fsync", "Input/output error"), ("close", "Input/output error"),
                              ("rename", "Invalid cross-device link")):
            for tool, source in ((OSTR, "in"), (UNOSTR, "in.ari")):
                status, out, err = self.run_with_fault(fault, tool, source, "old")
                self.assertEqual(status, 1, fault)
                self.assertTrue(out.endswith("\nFailed to write output file.\n"), (fault, out))
                self.assertIn(reason, err, fault)
                self.assertEqual(self.read("old"), b"old contents", fault)
                self.assertNotIn("old.", " ".join(self.files()), fault)  # no temporary left

    def test_model_memory_refused_part_way(self):
        # A text that needs about 100 MB of node memory; commits are refused past 60 MiB, which
        # the memory committed ahead of use reaches early on, and what is asked for exactly
        # part-way.
        words = [bytes([97 + (i * 7 + j * 3) % 10 for j in range(2 + i % 7)]) for i in range(3000)]
        state, text = 1, bytearray()
        while len(text) < 1200000:
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            text += words[(state >> 8) % 3000] + b" "
        self.write("gen", bytes(text))
        self.assertEqual(self.run_tool(OSTR, "/q", "gen", "gen.ari")[0], 0)
        for tool, source in ((OSTR, "gen"), (UNOSTR, "gen.ari")):
            status, out, err = self.run_with_fault("writable:60", tool, source, "out",
                                                   terminal=True)
            self.assertEqual(status, 1, out)
            # Part-way: the progress had moved on, and the message has a line of its own.
            self.assertRegex(out, r"\rInp=[1-9]\d{5,} [^\n]*\nNot enough memory for the "
                                  r"context tree\.\n$")
            self.assertEqual(self.files(), ["gen", "gen.ari"])

    # Signals.

    def start_waiting_run(self, *prefix, **kw):
        """An encoder run reading standard input, its temporary output already made."""
        p = subprocess.Popen([*prefix, OSTR, "-", "x.ari"], cwd=self.dir, stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
        deadline = time.time() + 30
        while not any(n.startswith("x.ari.") for n in os.listdir(self.dir)):
            self.assertLess(time.time(), deadline, "no temporary file")
            self.assertIsNone(p.poll(), "ended before reading")
            time.sleep(0.01)
        return p

    def test_each_ending_signal_removes_the_temporary_file(self):
        for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM, signal.SIGQUIT,
                    signal.SIGALRM, signal.SIGXCPU, signal.SIGUSR1, signal.SIGUSR2,
                    signal.SIGABRT, signal.SIGRTMIN):
            p = self.start_waiting_run()
            p.send_signal(sig)
            p.wait(timeout=60)
            p.stdin.close()
            self.assertEqual(p.returncode, -sig, sig)  # ended by that same signal
            self.assertEqual(self.files(), [], sig)

    def test_signals_ignored_on_entry_stay_ignored(self):
        def ignore_hup_and_int():
            signal.signal(signal.SIGHUP, signal.SIG_IGN)
            signal.signal(signal.SIGINT, signal.SIG_IGN)
        for prefix, kw, sent in (((), {"preexec_fn": ignore_hup_and_int},
                                  (signal.SIGHUP, signal.SIGINT)),
                                 (("nohup",), {}, (signal.SIGHUP,))):
            p = self.start_waiting_run(*prefix, **kw)
            for sig in sent:
                p.send_signal(sig)
            time.sleep(0.1)
            p.communicate(SAMPLE, timeout=60)
            self.assertEqual(p.returncode, 0, prefix)
            self.assertEqual(self.run_tool(UNOSTR, "x.ari", "x.out")[0], 0)
            self.assertEqual(self.read("x.out"), SAMPLE)
            os.unlink(self.path("x.ari"))
            os.unlink(self.path("x.out"))

    def test_a_broken_data_pipe_fails_and_leaves_nothing(self):
        self.write("in", os.urandom(300000))  # more than a pipe holds
        p = subprocess.run(f"{OSTR} in - 2>err | head -c 10 >/dev/null; echo ${{PIPESTATUS[0]}}",
                           shell=True, executable="/bin/bash", cwd=self.dir, capture_output=True,
                           timeout=60)
        self.assertEqual(p.stdout, b"1\n")
        self.assertIn(b"ostr: standard output: Broken pipe", self.read("err"))


if __name__ == "__main__":
    OSTR, UNOSTR = (os.path.abspath(p) for p in sys.argv[1:3])
    FAULT_SHIM = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
    del sys.argv[1:4]
    unittest.main(verbosity=1)
