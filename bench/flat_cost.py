#!/usr/bin/env python3
"""The cost of a byte on deep contexts and on plain text, for one or more builds side by side:
book1, bible.txt, world192.txt, 1 MiB of zero bytes, 1 MiB of "ab" and book1 four times over,
each build's runs alternating with the others' (which build runs first turns with each round),
medians of --rounds runs, and each input's cost per byte against book1's in the same build.

usage: bench/flat_cost.py [--corpus DIR] [--rounds N] [--inputs LIST] [--codec] [--zpaq]
                          [--cores LIST] BUILD_DIR...

By default it times BUILD_DIR/scaling_probe (the model without the coder, one segment). With
--codec it times ostr and unostr on each input instead, and with --zpaq also zpaq -m4's add and
extract, when zpaq is installed. With --cores (a taskset list, such as 3,4) every timed
command runs on those cores alone. ostr and unostr make the trie's memory resident on a thread
of their own beside the coder: on one core that thread takes its time from the coder's, so give
them two, as any machine they run on has. It measures; nothing here asserts a time.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
INPUTS = ["book1", "bible.txt", "world192.txt", "zeros", "ab", "book1x4"]
# What every timed command is run under: taskset and its core list, or nothing.
PINNED = []


def make_inputs(corpus, names, folder):
    book1 = open(os.path.join(corpus, "calgary", "book1"), "rb").read()
    made = {
        "book1": book1,
        "zeros": bytes(1 << 20),
        "ab": b"ab" * (1 << 19),
        "book1x4": book1 * 4,
    }
    paths = {}
    for name in names:
        path = os.path.join(folder, name)
        if name in made:
            data = made[name]
        else:
            data = open(os.path.join(corpus, "large", name), "rb").read()
        with open(path, "wb") as out:
            out.write(data)
        paths[name] = path
    return paths


def timed(command, cwd):
    start = time.perf_counter()
    subprocess.run(PINNED + command, cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def probe_micros(build, path):
    p = subprocess.run(PINNED + [os.path.join(build, "scaling_probe"), path, "100000"],
                       capture_output=True, text=True, check=True)
    return float(p.stdout.splitlines()[-1].split()[1])


def codec_micros(build, path, work):
    packed = os.path.join(work, "packed")
    restored = os.path.join(work, "restored")
    for f in (packed, restored):
        if os.path.exists(f):
            os.remove(f)
    size = os.path.getsize(path)
    encode = timed([os.path.join(build, "ostr"), path, packed], work)
    decode = timed([os.path.join(build, "unostr"), packed, restored], work)
    if open(restored, "rb").read() != open(path, "rb").read():
        sys.exit(f"flat_cost.py: {build} did not restore {path}")
    return 1e6 * encode / size, 1e6 * decode / size


def zpaq_micros(path, work):
    archive = os.path.join(work, "z.zpaq")
    out = os.path.join(work, "zout")
    if os.path.exists(archive):
        os.remove(archive)
    shutil.rmtree(out, ignore_errors=True)
    size = os.path.getsize(path)
    add = timed(["zpaq", "add", archive, os.path.basename(path), "-m4"], os.path.dirname(path))
    extract = timed(["zpaq", "extract", archive, "-to", out], work)
    return 1e6 * add / size, 1e6 * extract / size


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("builds", nargs="+")
    ap.add_argument("--corpus", default=os.path.join(ROOT, "..", "shared", "corpus"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--inputs", default=",".join(INPUTS))
    ap.add_argument("--codec", action="store_true")
    ap.add_argument("--zpaq", action="store_true")
    ap.add_argument("--cores", default=None)
    args = ap.parse_args()
    if args.cores:
        if not shutil.which("taskset"):
            sys.exit("flat_cost.py: --cores needs taskset (util-linux)")
        PINNED.extend(["taskset", "-c", args.cores])
    labels = {os.path.abspath(b): b for b in args.builds}
    args.builds = list(labels)
    names = args.inputs.split(",")
    with tempfile.TemporaryDirectory() as folder:
        paths = make_inputs(args.corpus, names, folder)
        columns = list(args.builds)
        if args.codec:
            columns = [f"{b} {d}" for b in args.builds for d in ("enc", "dec")]
        heads = list(columns)
        for full, label in labels.items():
            heads = [h.replace(full, label) for h in heads]
        if args.zpaq and shutil.which("zpaq"):
            columns += ["zpaq add", "zpaq extract"]
        runs = {(n, c): [] for n in names for c in columns}
        for round_index in range(args.rounds):
            # Each round starts each input with another build: the first run of an input in a
            # round can come out far slower (world192.txt's and book1x4's encodes 1.2-1.5x,
            # whichever build came first), which would otherwise fall on one build every time.
            shift = round_index % len(args.builds)
            order = args.builds[shift:] + args.builds[:shift]
            for name in names:
                for build in order:
                    if args.codec:
                        enc, dec = codec_micros(build, paths[name], folder)
                        runs[(name, f"{build} enc")].append(enc)
                        runs[(name, f"{build} dec")].append(dec)
                    else:
                        runs[(name, build)].append(probe_micros(build, paths[name]))
                if "zpaq add" in columns:
                    add, extract = zpaq_micros(paths[name], folder)
                    runs[(name, "zpaq add")].append(add)
                    runs[(name, "zpaq extract")].append(extract)
        medians = {key: statistics.median(v) for key, v in runs.items()}
        print("us/byte, medians of %d (x: against book1 in the same column)" % args.rounds)
        print("| input | " + " | ".join(heads + [h for h in columns[len(heads):]]) + " |")
        print("|---" * (len(columns) + 1) + "|")
        for name in names:
            cells = []
            for c in columns:
                m = medians[(name, c)]
                ratio = f" ({m / medians[('book1', c)]:.2f}x)" if "book1" in names else ""
                cells.append(f"{m:.3f}{ratio}")
            print(f"| {name} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
