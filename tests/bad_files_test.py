#!/usr/bin/env python3
"""unostr on the committed good and bad files: good ones restored exactly, bad ones refused
with status 1, no output left behind, and the reason each file is named for, on standard
output and on standard error.

usage: bad_files_test.py OSTR UNOSTR FILES_DIR
"""
import os
import subprocess
import sys
import tempfile

# Every bad file and the check that must refuse it (the reasons of driver/Codec.cpp). A file
# refused by another check than its own no longer tests what its name says.
REASONS = {
    "bad-empty-file.ari": "too short to be a compressed file",
    "bad-short-header.ari": "too short to be a compressed file",
    "bad-no-flush.ari": "too short to be a compressed file",
    "bad-order.ari": "model order out of range",
    "bad-order-flags.ari": "model order out of range",
    "bad-dictionary.ari": "dictionary size out of range",
    "bad-bomb.ari": "length larger than the data can hold",
    "bad-truncated-body.ari": "data ends before the last byte",
    "bad-truncated-flush.ari": "data ends before the last byte",
    # Decoded with the other alphabet's tables, the symbols go astray and outrun the data.
    "bad-alphabet-flag.ari": "data ends before the last byte",
    "bad-body-bitflip.ari": "data ends before the last byte",
    "bad-code-out-of-range.ari": "corrupt data",
    "bad-trailing-byte.ari": "data left over after the end",
    "bad-length-short.ari": "final coder state does not match: corrupt data",
    "bad-flush-bitflip.ari": "final coder state does not match: corrupt data",
}


def check_good(unostr, files, name, tmp):
    stem = os.path.join(files, name[:-4])
    expected_path = next((stem + ext for ext in (".txt", ".bin") if os.path.exists(stem + ext)),
                         None)
    if expected_path is None:
        return [f"{name}: no source beside it"]
    with open(expected_path, "rb") as f:
        expected = f.read()
    p = subprocess.run([unostr, os.path.join(files, name), "out"], cwd=tmp, capture_output=True,
                       timeout=60)
    made = os.listdir(tmp)
    got = open(os.path.join(tmp, "out"), "rb").read() if made == ["out"] else None
    if p.returncode != 0 or got != expected:
        return [f"{name}: status {p.returncode}, output differs: {p.stdout[-200:]!r}"]
    return []


def check_bad(unostr, files, name, tmp):
    path = os.path.join(files, name)
    reason = REASONS[name]
    p = subprocess.run([unostr, path, "out"], cwd=tmp, capture_output=True, timeout=60)
    out = p.stdout.decode("latin-1").rstrip("\n").split("\n")
    err = p.stderr.decode("latin-1")
    problems = []
    if p.returncode != 1:
        problems.append(f"status {p.returncode}")
    if out[-1] != f"Not a valid compressed file: {reason}.":
        problems.append(f"last line on standard output: {out[-1]!r}")
    if err != f"unostr: {path}: {reason}\n":
        problems.append(f"standard error: {err!r}")
    if os.listdir(tmp):
        problems.append(f"left {os.listdir(tmp)}")
    return [f"{name} (expected: {reason}): {problem}" for problem in problems]


def main():
    unostr = os.path.abspath(sys.argv[2])
    files = os.path.abspath(sys.argv[3])
    names = sorted(n for n in os.listdir(files) if n.endswith(".ari"))
    failures = []
    bad = [n for n in names if n.startswith("bad-")]
    if not any(n.startswith("good-") for n in names) or not bad:
        sys.exit(f"no good and bad files in {files}")
    if set(bad) != set(REASONS):
        failures.append(f"bad files without a reason here: {sorted(set(bad) - set(REASONS))}, "
                        f"reasons without a file: {sorted(set(REASONS) - set(bad))}")
    for name in names:
        with tempfile.TemporaryDirectory(prefix="ostr-files-") as tmp:
            if name.startswith("good-"):
                failures += check_good(unostr, files, name, tmp)
            elif name in REASONS:
                failures += check_bad(unostr, files, name, tmp)
    for f in failures:
        print("FAIL", f)
    print(f"{len(names)} files, {len(failures)} failures")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
