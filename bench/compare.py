#!/usr/bin/env python3
"""Measures ostr and unostr beside other compressors on the corpus, verifying every round trip.

usage: bench/compare.py [--build DIR] [--corpus DIR] [--files PATTERN...] [--repeat N]
                        [--tools NAME,...] [--out DIR] [--sizes] [--degenerate [--mib N]]

For every file and tool: compressed size, bits per byte, compression and decompression wall
time (the median of --repeat runs, default 3, taken in rounds that run every tool once) and
peak memory. Writes report.md and ratio-speed.png (when gnuplot is installed) into --out.

The corpus is ../shared/corpus beside the repository unless --corpus names another folder;
when the --files patterns match no file there, the script stops with a message and status 1.
The peers are xz, bzip2, zstd, brotli, 7-Zip (as 7zz, from Debian's 7zip package, or as 7z,
from p7zip-full) and zpaq; one that is not installed is named once on stderr and left out.
Peak memory is the ru_maxrss of the command, read through getrusage(RUSAGE_CHILDREN) in a
helper process forked for that command alone. A command started from Python starts out with
Python's peak, so no figure reads below the size of this process; one at that size is shown
as "≤ N": the command took no more.

--sizes instead refreshes bench/sizes.csv, our own sizes per file and option set, committed so
that any change of ratio shows in review. It prints every size that moved (old -> new), or
"no size moved", and replaces the file only after every size is known; rows of files that
this run does not code are kept. With no corpus file found it writes nothing and fails.

--degenerate measures ostr alone on degenerate inputs made on the fly: one byte repeated and a
two-byte alternation of --mib MiB each (default 2) and 4 x --mib MiB of random bytes, once
each unless --repeat says otherwise. It says up front roughly how long that takes and writes
degenerate.md into --out. Nothing here asserts a time: it measures.
"""
import argparse
import concurrent.futures as cf
import filecmp
import glob
import math
import os
import resource
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DEFAULT_CORPUS = os.path.join(ROOT, "..", "shared", "corpus")
DEFAULT_FILES = ["calgary/*", "canterbury/*", "large/*"]
OUR_OPTION_SETS = ["", "/o4", "/o16", "/m64"]
SIZES = os.path.join(HERE, "sizes.csv")
# What a missing program is called in the message, when its own name says too little.
PROGRAM_NAMES = {"7z": "7-Zip (7zz or 7z)"}
# Label, size as a multiple of --mib, how the bytes are made, and ostr's rough seconds per byte
# each way on that input as measured on an x86-64 server core; the rates serve only the
# estimate printed up front. Random bytes code several times faster than the runs, so they are
# given four times the size.
DEGENERATE = [("one byte repeated", 1, lambda n: b"a" * n, 17e-6),
              ("random bytes", 4, os.urandom, 3e-6),
              ("two-byte alternation", 1, lambda n: b"ab" * (n // 2), 17e-6)]


def fail(message):
    sys.exit(f"compare.py: {message}")


def note(message):
    print(f"compare.py: {message}", file=sys.stderr, flush=True)


def seven_zip():
    """7-Zip's program: Debian 12's 7zip package installs 7zz, p7zip-full installs 7z."""
    return next((p for p in ("7zz", "7z") if shutil.which(p)), "7z")


def tools(build):
    """Every tool by name: the program it needs, and its compression and decompression
    commands."""
    ostr = os.path.join(build, "ostr")
    unostr = os.path.join(build, "unostr")
    seven = seven_zip()
    q = shlex.quote
    return {
        "ostr": (ostr, lambda s, c: f"{q(ostr)} {q(s)} {q(c)}", lambda c, o: f"{q(unostr)} {q(c)} {q(o)}"),
        "xz -9e": ("xz", lambda s, c: f"xz -9e -c {q(s)} > {q(c)}", lambda c, o: f"xz -d -c {q(c)} > {q(o)}"),
        "bzip2 -9": ("bzip2", lambda s, c: f"bzip2 -9 -c {q(s)} > {q(c)}",
                     lambda c, o: f"bzip2 -d -c {q(c)} > {q(o)}"),
        "zstd -19": ("zstd", lambda s, c: f"zstd -q -19 -c {q(s)} > {q(c)}",
                     lambda c, o: f"zstd -q -d -c {q(c)} > {q(o)}"),
        "brotli -q 11 -w 24": ("brotli", lambda s, c: f"brotli -q 11 -w 24 -c {q(s)} > {q(c)}",
                               lambda c, o: f"brotli -d -c {q(c)} > {q(o)}"),
        "7z PPMd": (seven, lambda s, c: f"{seven} a -bd -y -m0=PPMd {q(c)}.7z {q(s)} >/dev/null "
                                        f"&& mv {q(c)}.7z {q(c)}",
                    lambda c, o: f"{seven} e -so {q(c)} > {q(o)} 2>/dev/null"),
        "zpaq -m4": zpaq("-m4"),
        "zpaq -m5": zpaq("-m5"),
    }


def zpaq(method):
    # zpaq keeps the name it was given, so it is run on names relative to the work folder.
    b = os.path.basename
    return ("zpaq",
            lambda s, c: f"zpaq a {b(c)}.zpaq {b(s)} {method} >/dev/null 2>&1 && mv {b(c)}.zpaq {b(c)}",
            lambda c, o: f"cp {b(c)} {b(c)}.zpaq && zpaq x {b(c)}.zpaq -to {b(o)}.d >/dev/null 2>&1 "
                         f"&& mv {b(o)}.d/* {b(o)} && rm -r {b(o)}.d {b(c)}.zpaq")


def installed(chosen):
    """The chosen tools whose program is installed, as name -> (encode, decode). Each missing
    program is named once, however many tools need it."""
    kept, missing = {}, []
    for name, (program, encode, decode) in chosen.items():
        if shutil.which(program):
            kept[name] = (encode, decode)
        elif program not in missing:
            missing.append(program)
    for program in missing:
        note(f"{PROGRAM_NAMES.get(program, program)} not found, left out")
    return kept


def timed(command, cwd):
    """Wall seconds, peak resident kilobytes and the floor of that peak, for one shell command.

    RUSAGE_CHILDREN gives the largest peak of all the children a process has waited for, so the
    command runs under a helper forked for it alone, which reports its own. A process started
    from Python begins with Python's peak, so no command can read below the helper's own peak:
    that is the floor."""
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            os.close(read)
            floor = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            start = time.perf_counter()
            code = subprocess.run(["sh", "-c", command], cwd=cwd, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode
            seconds = time.perf_counter() - start
            peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
            os.write(write, f"{code} {seconds} {peak} {floor}".encode())
            status = 0
        finally:
            os._exit(status)
    os.close(write)
    with os.fdopen(read) as f:
        report = f.read().split()
    os.waitpid(pid, 0)
    if len(report) != 4 or report[0] != "0":
        raise RuntimeError(f"failed: {command}")
    return float(report[1]), int(report[2]), int(report[3])


def peak_text(peak, floor):
    """Peak memory in MiB; within a MiB of the floor (the helper grows a little while it starts
    the command), it is only a bound."""
    if peak < floor + 1024:
        return f"≤ {math.ceil(peak / 1024)}"
    return f"{peak // 1024}"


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
        mem = {name: (0, 0) for name in chosen}
        size = {}
        for _ in range(repeat):
            for name, (encode, decode) in chosen.items():
                for path in glob.glob(os.path.join(tmp, "packed*")) + glob.glob(os.path.join(tmp, "out*")):  # noqa
                    shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
                t, peak, floor = timed(encode(src, packed), tmp)
                enc[name].append(t)
                mem[name] = max(mem[name], (peak, floor))
                size[name] = os.path.getsize(packed)
                t, peak, floor = timed(decode(packed, out), tmp)
                dec[name].append(t)
                mem[name] = max(mem[name], (peak, floor))
                # Compared in blocks, not read whole: this process's size is the floor of every
                # peak measured after it.
                if not filecmp.cmp(src, out, shallow=False):
                    raise RuntimeError(f"{name}: round trip of {source} differs")
        return {name: (size[name], statistics.median(enc[name]), statistics.median(dec[name]),
                       mem[name]) for name in chosen}


def our_size(ostr, source, options):
    with tempfile.TemporaryDirectory(prefix="ostr-sizes-") as tmp:
        shutil.copyfile(source, os.path.join(tmp, "src"))
        p = subprocess.run([ostr, *options.split(), "src", "out"], cwd=tmp,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if p.returncode != 0:
            said = p.stderr.strip().splitlines()[-1:] or [f"status {p.returncode}"]
            raise RuntimeError(f"ostr {options} failed on {source}: {said[0]}")
        return os.path.getsize(os.path.join(tmp, "out"))


def read_sizes(path):
    """The rows of a sizes table as {(file, options): size}; nothing when there is none yet."""
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        lines = f.read().split("\n")[1:]
    rows = {}
    for line in lines:
        if line:
            file, options, size = line.rsplit(",", 2)
            rows[(file, options)] = int(size)
    return rows


def row_order(row):
    """Rows by file, then in the order of OUR_OPTION_SETS, any other option set last."""
    (file, options), _ = row
    labels = [o or "default" for o in OUR_OPTION_SETS]
    return file, labels.index(options) if options in labels else len(labels), options


def our_sizes(build, sources, corpus):
    """Refreshes bench/sizes.csv, our compressed size per file and option set, so that any
    change of ratio shows in review, and prints what moved."""
    ostr = os.path.join(build, "ostr")
    jobs = [(s, o) for s in sources for o in OUR_OPTION_SETS]
    print(f"coding {len(sources)} files with {len(OUR_OPTION_SETS)} option sets", flush=True)
    with cf.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        sizes = list(pool.map(lambda job: our_size(ostr, *job), jobs))
    new = {(os.path.relpath(s, corpus), o or "default"): size for (s, o), size in zip(jobs, sizes)}
    old = read_sizes(SIZES)
    coded = {file for file, _ in new}
    kept = {key: size for key, size in old.items() if key[0] not in coded}
    moved = [f"{file},{options}: {old[(file, options)]} -> {size}"
             for (file, options), size in new.items() if old.get((file, options), size) != size]
    added = [f"{file},{options}: new, {size}" for (file, options), size in new.items()
             if (file, options) not in old]
    gone = [f"{file},{options}: gone, was {size}" for (file, options), size in old.items()
            if file in coded and (file, options) not in new]
    for line in moved + added + gone:
        print(line)
    if not moved:
        print("no size moved")
    if kept:
        print(f"kept {len(kept)} rows of files not coded in this run")
    rows = ["file,options,size"] + [f"{file},{options},{size}" for (file, options), size
                                    in sorted({**kept, **new}.items(), key=row_order)]
    # Written beside the table and renamed over it, so the table is never left part-written.
    with open(SIZES + ".tmp", "w") as f:
        f.write("\n".join(rows) + "\n")
    os.replace(SIZES + ".tmp", SIZES)


def degenerate_inputs(tmp, mib, repeat):
    """The inputs that stress the model most, made on the fly, after saying roughly how long
    they take to measure."""
    chosen = [(f"{label} ({factor * mib} MiB)", (factor * mib) << 20, make, rate)
              for label, factor, make, rate in DEGENERATE]
    minutes = max(1, round(repeat * sum(2 * size * rate for _, size, _, rate in chosen) / 60))
    print(f"about {minutes} minute{'s' * (minutes > 1)}: {', '.join(c[0] for c in chosen)}; "
          f"{repeat} repeat{'s' * (repeat > 1)}", flush=True)
    paths = []
    for label, size, make, _ in chosen:
        path = os.path.join(tmp, label.split(" (")[0].replace(" ", "-"))
        # Made a MiB at a time, so that this process stays small (see timed()).
        with open(path, "wb") as f:
            for _ in range(size >> 20):
                f.write(make(1 << 20))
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


def run(chosen, inputs, repeat):
    """Measures every input; the rows for the report and the totals per tool."""
    rows, totals = [], {}
    for label, source in inputs:
        original = os.path.getsize(source)
        measured = measure(chosen, source, repeat)
        for name in chosen:
            size, enc, dec, (peak, floor) = measured[name]
            rows.append((label, name, original, size, enc, dec, peak_text(peak, floor)))
            t = totals.setdefault(name, [0, 0, 0.0, 0.0])
            t[0] += size; t[1] += original; t[2] += enc; t[3] += dec
            print(f"{label:32} {name:20} {size:9} {8 * size / original:6.3f} bpb "
                  f"{enc:8.3f}s {dec:8.3f}s {peak_text(peak, floor):>6} MiB", flush=True)
    return rows, totals


def report(title, rows, totals, repeat):
    lines = [f"# {title}", "",
             "Compressed size, bits per byte, compression and decompression wall time (median of "
             f"{repeat} run{'s' * (repeat > 1)}), peak memory. Every round trip was verified. "
             "No peak reads below the size of the Python process that starts the command; one "
             "at that size is shown as ≤ N: the command took no more.", "",
             "| file | tool | size | compressed | bits/byte | compress s | decompress s | peak MiB |",
             "|---|---|---:|---:|---:|---:|---:|---:|"]
    for label, name, original, size, enc, dec, peak in rows:
        lines.append(f"| {label} | {name} | {original} | {size} | {8 * size / original:.3f} | "
                     f"{enc:.3f} | {dec:.3f} | {peak} |")
    lines += ["", "## Totals", "", "| tool | compressed | bits/byte | compress s | decompress s |",
              "|---|---:|---:|---:|---:|"]
    for name, (size, original, enc, dec) in totals.items():
        lines.append(f"| {name} | {size} | {8 * size / original:.3f} | {enc:.2f} | {dec:.2f} |")
    return lines


def write(out, name, lines):
    path = os.path.join(out, name)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    print(f"report: {path}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="where ostr and unostr are")
    ap.add_argument("--corpus", default=DEFAULT_CORPUS,
                    help="the corpus folder (default: ../shared/corpus beside the repository)")
    ap.add_argument("--files", nargs="*", default=DEFAULT_FILES,
                    help="glob patterns in the corpus (default: %(default)s)")
    ap.add_argument("--repeat", type=int, help="runs per file and tool (default 3; 1 with --degenerate)")
    ap.add_argument("--tools", default="", help="comma-separated tool names (default: all installed)")
    ap.add_argument("--out", default=os.path.join(ROOT, "build", "bench"), help="where the reports go")
    ap.add_argument("--sizes", action="store_true",
                    help="only refresh bench/sizes.csv (our sizes per file and option set)")
    ap.add_argument("--degenerate", action="store_true", help="only the degenerate inputs, ostr alone")
    ap.add_argument("--mib", type=int, default=2,
                    help="MiB of each degenerate run; the random input is 4 times that (default 2)")
    a = ap.parse_args()
    repeat = a.repeat if a.repeat is not None else 1 if a.degenerate else 3
    if repeat < 1 or a.mib < 1:
        fail("--repeat and --mib take a positive number")
    if a.sizes and a.degenerate:
        fail("--sizes and --degenerate are separate runs: choose one")
    build = os.path.abspath(a.build)
    for program in (os.path.join(build, "ostr"), os.path.join(build, "unostr")):
        if not os.access(program, os.X_OK):
            fail(f"{program} not found: build first (cmake -S . -B build && cmake --build build -j), "
                 "or pass --build DIR")
    all_tools = tools(build)
    try:
        if a.degenerate:
            degenerate(a, all_tools, repeat)
            return
        corpus = os.path.abspath(a.corpus)
        sources = sorted(p for pattern in a.files for p in glob.glob(os.path.join(corpus, pattern))
                         if os.path.isfile(p) and not p.endswith(("SHA1SUM", ".md")))
        if not sources:
            hint = ("check --files" if os.path.isdir(corpus) else
                    "no such folder; pass the corpus folder as --corpus DIR")
            fail(f"no file matches {' '.join(a.files)} in {corpus}: {hint}"
                 + ("; bench/sizes.csv is left as it is" if a.sizes else ""))
        if a.sizes:
            our_sizes(build, sources, corpus)
            return
        compare(a, all_tools, sources, corpus, repeat)
    except RuntimeError as e:
        fail(str(e))


def degenerate(a, all_tools, repeat):
    _, encode, decode = all_tools["ostr"]
    os.makedirs(a.out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="ostr-degenerate-") as tmp:
        inputs = degenerate_inputs(tmp, a.mib, repeat)
        rows, totals = run({"ostr": (encode, decode)}, inputs, repeat)
    write(a.out, "degenerate.md", report("Degenerate inputs", rows, totals, repeat))


def compare(a, all_tools, sources, corpus, repeat):
    names = [n.strip() for n in a.tools.split(",") if n.strip()]
    unknown = [n for n in names if n not in all_tools]
    if unknown:
        fail(f"no tool named {', '.join(unknown)}; the tools are: {', '.join(all_tools)}")
    chosen = installed({n: t for n, t in all_tools.items() if not names or n in names})
    if not chosen:
        fail("none of the chosen tools is installed")
    os.makedirs(a.out, exist_ok=True)
    rows, totals = run(chosen, [(os.path.relpath(s, corpus), s) for s in sources], repeat)
    lines = report("Benchmark", rows, totals, repeat)
    if "ostr" in totals and "zpaq -m4" in totals:
        for label in sorted({r[0] for r in rows}):
            ours = next(r for r in rows if r[0] == label and r[1] == "ostr")
            peer = next(r for r in rows if r[0] == label and r[1] == "zpaq -m4")
            if label.endswith("book1") or label.endswith("bible.txt"):
                lines.append(f"\n{label}: time against zpaq -m4: compress {ours[4] / peer[4]:.2f}, "
                             f"decompress {ours[5] / peer[5]:.2f}")
    if plot(a.out, totals):
        lines += ["", "![ratio against speed](ratio-speed.png)"]
    write(a.out, "report.md", lines)


if __name__ == "__main__":
    main()
