#!/usr/bin/env python3
"""The Python binding over the built library: round trips, the program's bytes, errors.

usage: python_test.py LIBOSTR OSTR FILE...
"""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
LIBRARY = OSTR = None
FILES = []


class Binding(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.environ["OSTR_LIBRARY"] = LIBRARY
        sys.path.insert(0, os.path.join(os.path.dirname(HERE), "python"))
        import ostr
        cls.ostr = ostr

    def test_round_trips_give_the_programs_bytes(self):
        for path in FILES:
            data = open(path, "rb").read()
            packed = self.ostr.compress(data)
            self.assertEqual(self.ostr.decompress(packed), data, path)
            with tempfile.TemporaryDirectory() as tmp:
                out = os.path.join(tmp, "x.ari")
                subprocess.run([OSTR, "/q", path, out], check=True)
                self.assertEqual(open(out, "rb").read(), packed, path)

    def test_settings(self):
        data = b"abracadabra " * 200
        small = self.ostr.compress(data, order=2, memory=1)
        self.assertEqual(self.ostr.decompress(small), data)
        self.assertNotEqual(small, self.ostr.compress(data))
        with self.assertRaises(self.ostr.OstrError):
            self.ostr.compress(data, order=257)

    def test_damage_is_refused(self):
        packed = bytearray(self.ostr.compress(b"the same bytes on every machine\n" * 50))
        packed[len(packed) // 2] ^= 0x20
        with self.assertRaisesRegex(self.ostr.OstrError, "corrupt"):
            self.ostr.decompress(bytes(packed))
        with self.assertRaises(self.ostr.OstrError):
            self.ostr.decompress(b"short")

    def test_the_readme_example(self):
        # As the README's "Use from Python" gives it, from the repository's top folder.
        readme = open(os.path.join(os.path.dirname(HERE), "README.md")).read()
        section = readme.split("## Use from Python\n", 1)[1].split("\n## ", 1)[0]
        code = "\n".join(line[4:] for line in section.splitlines() if line.startswith("    "))
        self.assertIn("ostr.decompress", code)
        subprocess.run([sys.executable, "-c", code], check=True, cwd=os.path.dirname(HERE),
                       env=dict(os.environ, PYTHONPATH="python", OSTR_LIBRARY=LIBRARY))

    def test_version(self):
        self.assertRegex(self.ostr.version(), r"^\d+\.\d+\.\d+$")


def elf_target(path):
    """The ELF class, byte order and machine a file is built for (bytes 4, 5 and 18-19), or
    None for a file that is not ELF."""
    with open(path, "rb") as f:
        header = f.read(20)
    return header[4:6] + header[18:20] if header[:4] == b"\x7fELF" else None


if __name__ == "__main__":
    if "ASAN_OPTIONS" in os.environ:
        print("skipped: the sanitizers' runtime would have to be loaded before Python")
        sys.exit(77)
    LIBRARY, OSTR = (os.path.abspath(p) for p in sys.argv[1:3])
    library, python = elf_target(LIBRARY), elf_target(sys.executable)
    if library and python and library != python:
        print("skipped: the library is built for another target than this Python")
        sys.exit(77)
    FILES = sys.argv[3:]
    del sys.argv[1:]
    unittest.main(verbosity=1)
