#!/usr/bin/env python3
"""ostr's own outputs, pinned: every input of make_inputs.py under every option set below is
compressed and compared with the SHA-256 in outputs.txt, and restored by unostr. The golden
cases pin the classic alphabet on corpus files; these pin both alphabets on inputs the
repository makes itself, so that a changed constant of the model fails here too.

usage: pins_test.py OSTR UNOSTR REPO_DIR [--update]

--update rewrites outputs.txt from the present encoder, after every round trip has passed:
for a deliberate change of the output only.
"""
import concurrent.futures as cf
import hashlib
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_inputs  # noqa: E402

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "outputs.txt")
OPTION_SETS = ["", "/o0", "/o1", "/o3", "/o8", "/m1", "/o3 /m1", "/m0"]
HEADER = """\
# SHA-256 of each input of make_inputs.py and of ostr's output for it under each option set,
# checked by pins_test.py. Rewrite it (pins_test.py --update) only for a deliberate change of
# the output.
#
# input   name  bytes  sha256
# output  name  bytes  sha256  options
"""


def sha(data):
    return hashlib.sha256(data).hexdigest()


def read_table():
    inputs, outputs = {}, {}
    with open(TABLE) as f:
        for line in f:
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            if fields[0] == "input" and len(fields) == 4:
                inputs[fields[1]] = (int(fields[2]), fields[3])
            elif fields[0] == "output" and len(fields) >= 5:
                options = " ".join(fields[4:])
                outputs[fields[1], "" if options == "none" else options] = (int(fields[2]),
                                                                             fields[3])
            else:
                sys.exit(f"{TABLE}: cannot read: {line.rstrip()}")
    return inputs, outputs


def write_table(inputs, results):
    width = max(len(name) for name, _ in inputs)
    with open(TABLE, "w") as f:
        f.write(HEADER)
        for name, data in inputs:
            f.write(f"input   {name:{width}} {len(data):6} {sha(data)}\n")
        for name, _ in inputs:
            for options in OPTION_SETS:
                size, digest = results[name, options]
                f.write(f"output  {name:{width}} {size:6} {digest}  {options or 'none'}\n")


def last_line(process):
    """The failure's message, the last line of the console text."""
    text = process.stdout.decode("latin-1").strip() or process.stderr.decode("latin-1").strip()
    return text.split("\n")[-1] if text else "no message"


def run_case(ostr, unostr, data, options):
    """(compressed size, its SHA-256, problem or '')."""
    with tempfile.TemporaryDirectory(prefix="ostr-pins-") as tmp:
        with open(os.path.join(tmp, "src"), "wb") as f:
            f.write(data)
        quiet = dict(cwd=tmp, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        p = subprocess.run([ostr, *options.split(), "src", "packed"], **quiet)
        if p.returncode:
            return 0, "", f"ostr status {p.returncode}: {last_line(p)}"
        with open(os.path.join(tmp, "packed"), "rb") as f:
            packed = f.read()
        p = subprocess.run([unostr, "packed", "restored"], **quiet)
        if p.returncode:
            return len(packed), sha(packed), f"unostr status {p.returncode}: {last_line(p)}"
        with open(os.path.join(tmp, "restored"), "rb") as f:
            if f.read() != data:
                return len(packed), sha(packed), "unostr restored other bytes"
    return len(packed), sha(packed), ""


def main():
    args = [a for a in sys.argv[1:] if a != "--update"]
    update = len(args) != len(sys.argv) - 1
    if len(args) != 3:
        sys.exit(__doc__)
    ostr, unostr = (os.path.abspath(p) for p in args[:2])
    inputs = make_inputs.inputs(args[2])
    failures = []
    if not update:
        pinned_inputs, pinned_outputs = read_table()
        wanted = {(name, options) for name, _ in inputs for options in OPTION_SETS}
        if set(pinned_inputs) != {name for name, _ in inputs} or set(pinned_outputs) != wanted:
            failures.append("outputs.txt does not list exactly the inputs and option sets of "
                            "this script")
        for name, data in inputs:
            if pinned_inputs.get(name) != (len(data), sha(data)):
                failures.append(f"input {name} is not the pinned one ({len(data)} bytes, "
                                f"{sha(data)}): the generator or the file changed")
    with cf.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        futures = {(name, options): pool.submit(run_case, ostr, unostr, data, options)
                   for name, data in inputs for options in OPTION_SETS}
    results = {}
    for (name, options), future in futures.items():
        size, digest, problem = future.result()
        results[name, options] = size, digest
        case = f"{name} {options or '(no options)'}"
        if problem:
            failures.append(f"{case}: {problem}")
        elif not update and pinned_outputs.get((name, options)) != (size, digest):
            expected = pinned_outputs.get((name, options), (0, "nothing"))
            failures.append(f"{case}: {size} bytes, {digest}; pinned: {expected[0]} bytes, "
                            f"{expected[1]}")
    for f in failures:
        print("FAIL", f)
    if update and not failures:
        write_table(inputs, results)
        print(f"wrote {TABLE}")
    print(f"{len(futures)} outputs, {len(failures)} failures")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
