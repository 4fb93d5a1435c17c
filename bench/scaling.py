#!/usr/bin/env python3
"""How the cost of a byte grows with the input: the model run over a large text made from the
corpus, timed per segment, with the share of bytes each tier of the prediction decides.

usage: bench/scaling.py [--build DIR] [--corpus DIR] [--mib N] [--segment MIB] [--budgets LIST]
                        [--out DIR]

The text is every text file of the corpus (calgary, canterbury and large files whose bytes are
all printable), concatenated in name order and repeated until it holds --mib MiB (default 50).
For each budget in --budgets (default 512,2000 megabytes) it runs build/scaling_probe, which
runs the model as the encoder does, without the coder, and prints each segment's microseconds
per byte and how many of its bytes the relative tier, the likeliest symbols' cells seeded from
it, every cell seeded from it, the closer enclosures and the exact path decided. Writes
scaling.md (and scaling.png when gnuplot is installed) into --out (default build/bench). It
measures; nothing here asserts a time.
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def text_files(corpus):
    files = []
    for folder in ("calgary", "canterbury", "large"):
        for path in sorted(glob.glob(os.path.join(corpus, folder, "*"))):
            if os.path.basename(path) == "SHA1SUM" or not os.path.isfile(path):
                continue
            data = open(path, "rb").read()
            if data and all(b in (9, 10, 13) or 32 <= b < 127 for b in data):
                files.append(path)
    return files


def make_text(files, size, path):
    parts = [open(f, "rb").read() for f in files]
    with open(path, "wb") as out:
        written = 0
        while written < size:
            for part in parts:
                take = part[:size - written]
                out.write(take)
                written += len(take)
                if written >= size:
                    break


def run_probe(probe, source, budget, segment):
    p = subprocess.run([probe, f"/m{budget}", source, str(segment)], capture_output=True,
                       text=True)
    if p.returncode != 0:
        sys.exit(f"scaling.py: scaling_probe failed: {p.stderr.strip()}")
    rows = []
    for line in p.stdout.splitlines()[1:]:
        position, micros, *counts = line.split()
        rows.append((int(position), float(micros), *(int(c) for c in counts)))
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--corpus", default=os.path.join(ROOT, "..", "shared", "corpus"))
    ap.add_argument("--mib", type=int, default=50)
    ap.add_argument("--segment", type=int, default=5, help="MiB per segment")
    ap.add_argument("--budgets", default="512,2000")
    ap.add_argument("--out", default=os.path.join(ROOT, "build", "bench"))
    a = ap.parse_args()
    probe = os.path.join(a.build, "scaling_probe")
    if not os.access(probe, os.X_OK):
        sys.exit(f"scaling.py: no {probe}; build the project first")
    files = text_files(a.corpus)
    if not files:
        sys.exit(f"scaling.py: no text files in {a.corpus}")
    os.makedirs(a.out, exist_ok=True)
    budgets = [int(b) for b in a.budgets.split(",")]
    print(f"scaling.py: {a.mib} MiB from {len(files)} files, budgets {budgets}; at a few "
          f"microseconds per byte that takes several minutes per budget", flush=True)
    lines = [f"# Cost per byte along a {a.mib} MiB text\n",
             f"{len(files)} corpus text files, repeated. Microseconds per byte of each "
             f"{a.segment} MiB segment, and the share of its bytes that needed more than the "
             "relative tier.\n"]
    series = {}
    with tempfile.TemporaryDirectory(prefix="ostr-scaling-") as tmp:
        source = os.path.join(tmp, "text")
        make_text(files, a.mib << 20, source)
        for budget in budgets:
            rows = run_probe(probe, source, budget, a.segment)
            series[budget] = rows
            lines.append(f"\n## /m{budget}\n")
            lines.append("| segment end (MiB) | µs/byte | beyond the first tier | beyond the "
                         "selected cells | beyond the seeded enclosures | exact path |")
            lines.append("|---:|---:|---:|---:|---:|---:|")
            for position, micros, relative, selected, seeded, enclosed, exact in rows:
                total = relative + selected + seeded + enclosed + exact
                lines.append(f"| {position / 2**20:.0f} | {micros:.3f} | "
                             f"{100 * (selected + seeded + enclosed + exact) / total:.2f}% | "
                             f"{100 * (seeded + enclosed + exact) / total:.2f}% | "
                             f"{100 * (enclosed + exact) / total:.2f}% | {exact} |")
            first, last = rows[0][1], rows[-1][1]
            lines.append(f"\nLast segment against the first: {last / first:.2f}x.")
            print(f"/m{budget}: first {first:.3f} µs/byte, last {last:.3f}, "
                  f"ratio {last / first:.2f}", flush=True)
    report = os.path.join(a.out, "scaling.md")
    with open(report, "w") as f:
        f.write("\n".join(lines) + "\n")
    if shutil.which("gnuplot"):
        data = os.path.join(a.out, "scaling.dat")
        with open(data, "w") as f:
            for budget, rows in series.items():
                f.write(f'"/m{budget}"\n')
                for position, micros, *_ in rows:
                    f.write(f"{position / 2**20} {micros}\n")
                f.write("\n\n")
        plot = (f"set terminal png size 800,500; set output '{os.path.join(a.out, 'scaling.png')}';"
                "set xlabel 'position (MiB)'; set ylabel 'µs per byte';"
                f"plot for [i=0:{len(series) - 1}] '{data}' index i with linespoints "
                "title columnheader(1)")
        subprocess.run(["gnuplot", "-e", plot], check=False)
    print(f"scaling.py: wrote {report}")


if __name__ == "__main__":
    main()
