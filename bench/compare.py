#!/usr/bin/env python3
"""Measures ostr and unostr beside other compressors on the corpus, verifying every round trip.

usage: bench/compare.py [--build DIR] [--corpus DIR] [--files PATTERN...] [--repeat N]
                        [--tools NAME,...] [--out DIR] [--sizes] [--degenerate]

For every file and tool: compressed size, bits per byte, compression and decompression wall
time (the median of --repeat runs, taken in rounds that run every tool once) and peak memory.
Writes report.md and ratio-speed.png (when gnuplot is installed) into --out. --sizes instead
refreshes bench/sizes.csv, our own sizes per file and option set, committed so that any
change of ratio shows in review.
--degenerate measures ostr alone on large degenerate inputs made on the fly. Nothing here
asserts a time: it measures.
"""
import argparse
import concurrent.futures as cf
import glob
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DEFAULT_FILES = ["calgary/*", "canterbury/*", "large/*"]
OUR_OPTION_SETS = ["", "/o4", "/o16", "/m64"]


def tools(build):
    ostr = os.path.join(build, "ostr")
    unostr = os.path.join(build, "unostr")
    q = shlex.quote
    return {
        "ostr": (lambda s, c: f"{q(ostr)} {q(s)} {q(c)}", lambda c, o: f"{q(unostr)} {q(c)} {q(o)}"),
        "xz -9e": (lambda s, c: f"xz -9e -c {q(s)} > {q(c)}", lambda c, o: f"xz -d -c {q(c)} > {q(o)}"),
        "bzip2 -9": (lambda s, c: f"bzip2 -9 -c {q(s)} > {q(c)}", lambda c, o: f"bzip2 -d -c {q(c)} > {q(o)}"),
        "zstd -19": (lambda s, c: f"zstd -q -19 -c {q(s)} > {q(c)}", lambda c, o: f"zstd -q -d -c {q(c)} > {q(o)}"),
        "brotli -q 11 -w 24": (lambda s, c: f"brotli -q 11 -w 24 -c {q(s)} > {q(c)}",
                               lambda c, o: f"brotli -d -c {q(c)} > {q(o)}"),
        "7z PPMd": (lambda s, c: f"7z a -bd -y -m0=PPMd {q(c)}.7z {q(s)} >/dev/null && mv {q(c)}.7z {q(c)}",
                    lambda c, o: f"7z e -so {q(c)} > {q(o)} 2>/dev/null"),
        "zpaq -m4": zpaq("-m4"),
        "zpaq -m5": zpaq("-m5"),
    }


def zpaq(method):
    # zpaq keeps the name it was given, so it is run on names relative to the work folder.
    b = os.path.basename
    return (lambda s, c: f"zpaq a {b(c)}.zpaq {b(s)} {method} >/dev/null 2>&1 && mv {b(c)}.zpaq {b(c)}",
            lambda c, o: f"cp {b(c)} {b(c)}.zpaq && zpaq x {b(c)}.zpaq -to {b(o)}.d >/dev/null 2>&1 "
                         f"&& mv {b(o)}.d/* {b(o)} && rm -r {b(o)}.d {b(c)}.zpaq")


def timed(command, cwd):
    """Wall seconds and peak resident kilobytes of one shell command."""
    stats = os.path.join(cwd, "time.txt")
    start = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", stats, "sh", "-c", command],
                       cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    if p.returncode != 0:
        raise RuntimeError(f"failed: {command}")
    return seconds, int(open(stats).read().split()[-1])


def measure(chosen, source, repeat):
    """Size, median compression and decompression times and peak memory of every chosen tool on
    one source. Each round runs every tool once, so that all of them are timed in the same
    minutes: on a shared machine the load drifts, and a ratio of times taken minutes apart would
    carry that drift."""
    with tempfile.TemporaryDirectory(prefix="ostr-bench-") as tmp:
        src = os.path.join(tmp, "src")
        shutil.copyfile(source, src)
        packed, out = os.path.join(tmp, "packed"), os.path.join(tmp, "out")
        enc = {name: [] for name in chosen}
        dec = {name: [] for name in chosen}
        mem = {name: 0 for name in chosen}
        size = {}
        for _ in range(repeat):
            for name, (encode, decode) in chosen.items():
                for path in glob.glob(os.path.join(tmp, "packed*")) + glob.glob(os.path.join(tmp, "out*")):  # noqa
                    shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
                t, m = timed(encode(src, packed), tmp)
                enc[name].append(t)
                mem[name] = max(mem[name], m)
                size[name] = os.path.getsize(packed)
                t, m = timed(decode(packed, out), tmp)
                dec[name].append(t)
                mem[name] = max(mem[name], m)
                with open(src, "rb") as a, open(out, "rb") as b:
                    if a.read() != b.read():
                        raise RuntimeError(f"{name}: round trip of {source} differs")
        return {name: (size[name], statistics.median(enc[name]), statistics.median(dec[name]),
                       mem[name]) for name in chosen}


def our_size(ostr, source, options):
    with tempfile.TemporaryDirectory(prefix="ostr-sizes-") as tmp:
        shutil.copyfile(source, os.path.join(tmp, "src"))
        subprocess.run([ostr, *options.split(), "src", "out"], cwd=tmp, check=True,
                       stdout=subprocess.DEVNULL)
        return os.path.getsize(os.path.join(tmp, "out"))


def our_sizes(build, sources, corpus):
    """bench/sizes.csv: our compressed size per file and option set, so that any change of
    ratio shows in review."""
    ostr = os.path.join(build, "ostr")
    jobs = [(s, o) for s in sources for o in OUR_OPTION_SETS]
    with cf.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        sizes = list(pool.map(lambda job: our_size(ostr, *job), jobs))
    rows = ["file,options,size"] + [f"{os.path.relpath(s, corpus)},{o or 'default'},{size}"
                                    for (s, o), size in zip(jobs, sizes)]
    with open(os.path.join(HERE, "sizes.csv"), "w") as f:
        f.write("\n".join(rows) + "\n")


def degenerate_inputs(tmp):
    """Large inputs of the kinds that stress the model most, made on the fly."""
    size = 64 << 20
    made = {"one byte repeated (64 MiB)": b"a" * size,
            "random bytes (64 MiB)": os.urandom(size),
            "two-byte alternation (16 MiB)": b"ab" * (8 << 20)}
    paths = []
    for label, data in made.items():
        path = os.path.join(tmp, label.split(" (")[0].replace(" ", "-"))
        with open(path, "wb") as f:
            f.write(data)
        paths.append((label, path))
    return paths


def plot(out, totals):
    if not shutil.which("gnuplot"):
        return False
    data = os.path.join(out, "ratio-speed.dat")
    with open(data, "w") as f:
        for name, (size, original, enc, dec) in totals.items():
            f.write(f'"{name}" {original / max(enc, 1e-9) / 1e6:.6f} {8 * size / original:.6f}\n')
    script = f"""set terminal png size 900,600
set output '{os.path.join(out, "ratio-speed.png")}'
set logscale x
set xlabel 'compression speed, MB/s (log)'
set ylabel 'bits per byte (lower is better)'
set title 'Ratio against speed, all files'
set key off
plot '{data}' using 2:3 with points pt 7 ps 1.5, '' using 2:3:1 with labels offset 0,1
"""
    subprocess.run(["gnuplot"], input=script.encode(), check=True)
    return True


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--corpus", default=os.path.join(ROOT, "..", "shared", "corpus"))
    ap.add_argument("--files", nargs="*", default=DEFAULT_FILES)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--tools", default="")
    ap.add_argument("--out", default=os.path.join(ROOT, "build", "bench"))
    ap.add_argument("--sizes", action="store_true",
                    help="only refresh bench/sizes.csv (our sizes per file and option set)")
    ap.add_argument("--degenerate", action="store_true", help="only the large degenerate inputs")
    a = ap.parse_args()
    corpus = os.path.abspath(a.corpus)
    sources = sorted(p for pattern in a.files for p in glob.glob(os.path.join(corpus, pattern))
                     if os.path.isfile(p) and not p.endswith(("SHA1SUM", ".md")))
    if a.sizes:
        our_sizes(a.build, sources, corpus)
        return
    all_tools = tools(a.build)
    chosen = {n: t for n, t in all_tools.items() if not a.tools or n in a.tools.split(",")}
    os.makedirs(a.out, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="ostr-degenerate-") if a.degenerate else None
    inputs = degenerate_inputs(tmp) if a.degenerate else [(os.path.relpath(s, corpus), s) for s in sources]
    if a.degenerate:
        chosen = {"ostr": all_tools["ostr"]}
    rows, totals = [], {}
    for label, source in inputs:
        original = os.path.getsize(source)
        measured = measure(chosen, source, a.repeat)
        for name in chosen:
            size, enc, dec, mem = measured[name]
            rows.append((label, name, original, size, enc, dec, mem))
            t = totals.setdefault(name, [0, 0, 0.0, 0.0])
            t[0] += size; t[1] += original; t[2] += enc; t[3] += dec
            print(f"{label:28} {name:20} {size:9} {8 * size / original:6.3f} bpb "
                  f"{enc:8.3f}s {dec:8.3f}s {mem // 1024:6} MiB", flush=True)
    if tmp:
        shutil.rmtree(tmp)
    lines = ["# Benchmark", "",
             "Compressed size, bits per byte, compression and decompression wall time (median of "
             f"{a.repeat} runs), peak memory. Every round trip was verified.", "",
             "| file | tool | size | compressed | bits/byte | compress s | decompress s | peak MiB |",
             "|---|---|---:|---:|---:|---:|---:|---:|"]
    for label, name, original, size, enc, dec, mem in rows:
        lines.append(f"| {label} | {name} | {original} | {size} | {8 * size / original:.3f} | "
                     f"{enc:.3f} | {dec:.3f} | {mem // 1024} |")
    lines += ["", "## Totals", "", "| tool | compressed | bits/byte | compress s | decompress s |",
              "|---|---:|---:|---:|---:|"]
    for name, (size, original, enc, dec) in totals.items():
        lines.append(f"| {name} | {size} | {8 * size / original:.3f} | {enc:.2f} | {dec:.2f} |")
    if "ostr" in totals and "zpaq -m4" in totals:
        for label in sorted({r[0] for r in rows}):
            ours = next(r for r in rows if r[0] == label and r[1] == "ostr")
            peer = next(r for r in rows if r[0] == label and r[1] == "zpaq -m4")
            if label.endswith("book1") or label.endswith("bible.txt"):
                lines.append(f"\n{label}: time against zpaq -m4: compress {ours[4] / peer[4]:.2f}, "
                             f"decompress {ours[5] / peer[5]:.2f}")
    if plot(a.out, totals):
        lines += ["", "![ratio against speed](ratio-speed.png)"]
    with open(os.path.join(a.out, "report.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print(f"report: {os.path.join(a.out, 'report.md')}")


if __name__ == "__main__":
    main()
