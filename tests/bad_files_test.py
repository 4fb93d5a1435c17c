#!/usr/bin/env python3
"""unostr on the committed good and bad files: good ones restored exactly, bad ones refused
with status 1, a one-line message and no output left behind.

usage: bad_files_test.py OSTR UNOSTR FILES_DIR
"""
import os
import subprocess
import sys
import tempfile


def main():
    unostr = os.path.abspath(sys.argv[2])
    files = os.path.abspath(sys.argv[3])
    failures = []
    names = sorted(n for n in os.listdir(files) if n.endswith(".ari"))
    if not any(n.startswith("good-") for n in names) or not any(n.startswith("bad-") for n in names):
        sys.exit(f"no good and bad files in {files}")
    for name in names:
        with tempfile.TemporaryDirectory(prefix="ostr-files-") as tmp:
            p = subprocess.run([unostr, os.path.join(files, name), "out"], cwd=tmp,
                               capture_output=True, timeout=60)
            last = p.stdout.decode("latin-1").rstrip("\n").split("\n")[-1]
            made = os.listdir(tmp)
            if name.startswith("good-"):
                stem = os.path.join(files, name[:-4])
                expected_path = next(stem + ext for ext in (".txt", ".bin")
                                     if os.path.exists(stem + ext))
                with open(expected_path, "rb") as f:
                    expected = f.read()
                got = open(os.path.join(tmp, "out"), "rb").read() if made == ["out"] else None
                if p.returncode != 0 or got != expected:
                    failures.append(f"{name}: status {p.returncode}, output differs: {last}")
            else:
                if p.returncode != 1 or not last.startswith("Not a valid compressed file: "):
                    failures.append(f"{name}: status {p.returncode}: {last}")
                if made:
                    failures.append(f"{name}: left {made}")
    for f in failures:
        print("FAIL", f)
    print(f"{len(names)} files, {len(failures)} failures")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
