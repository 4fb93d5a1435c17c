#!/usr/bin/env python3
"""Measures the framed format beside the classic stream, and checks what it promises.

usage: bench/frames.py [--build DIR] [--corpus DIR] [--out DIR] [--repeat N] [--threads N]
                       [--one-stream-repeat N]
                       [--speed] [--mb N] [--text markov|varied] [--blocks B,...]
                       [--budgets M,...] [--pairs B:M,...]
                       [--random] [--random-mib N]
                       [--stream] [--gib N] [--stream-options "..."]
                       [--integrity]

With no section named, every section runs (hours on a loaded machine; each prints what it is
about to do first). Every round trip is verified; nothing here asserts a time, it measures.

--speed: a word-level Markov text of --mb megabytes (10^6 bytes, default 100), made from the
  corpus's classic-alphabet texts with a fixed seed and kept in --out. With --text markov (the
  default), one chain over all their words: the same statistics from start to end. With --text
  varied, a chain for each text on its own, taking turns every 5 MB: like an archive of
  different writings, whose statistics change along it. It is coded by ostr as one
  stream at each /m budget given, by ostr /b# for each block size and budget given and for each
  further block:budget pair, and by zpaq -m4, all on --threads threads (default: the cores this
  process may use), decoded again and compared. The commands run in rounds, each tool once per
  round in turn, --repeat rounds (default 1), the one stream only in the first
  --one-stream-repeat of them (default: all), as it takes tens of minutes a round; times are
  medians, with the peak memory of each command.
--random: --random-mib MiB of random bytes (default 64), the classic stream against /b8 on
  --threads threads and on one: growth and time.
--stream: --gib GiB (default 5) made on the fly, piped through
  ostr /b16 <--stream-options> - - | unostr - -, hashed on both sides, with each program's
  resident and peak memory read from /proc as 1, 2, ... GiB have gone in. The default options,
  /o0, keep a run to minutes: at the default order a GiB of text takes over an hour of processor
  time each way. Both programs take their default thread count, each sized to half of the
  physical memory; with options that fill the budgets, give /j so that the two fit together.
--integrity: a framed file of eight 1 MiB frames (one of them stored); one bit flipped in each
  frame's record (its block length), its data and its checksum, and two frames swapped; each
  must be refused by unostr writing to standard output, naming the frame and its offset, with
  exactly the frames before it written.

Writes frames.md into --out (default build/bench).
"""
import argparse
import hashlib
import os
import random
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MIB = 1 << 20
GIB = 1 << 30
RECORD = 28
HEADER = 24
# The corpus's texts whose bytes are all below 123 (its README names them).
TEXTS = ["calgary/book1", "calgary/paper3", "calgary/paper4", "canterbury/alice29.txt",
         "canterbury/lcet10.txt", "canterbury/plrabn12.txt", "large/bible.txt"]


def note(message):
    print(f"frames.py: {message}", file=sys.stderr, flush=True)


def cores():
    return len(os.sched_getaffinity(0))


def machine():
    model = "unknown processor"
    try:
        for line in subprocess.run(["lscpu"], capture_output=True, text=True).stdout.split("\n"):
            if line.startswith("Model name:"):
                model = line.split(":", 1)[1].strip()
    except OSError:
        pass
    return f"{model}, {cores()} cores available, load average {os.getloadavg()[0]:.1f}"


def timed(command, stdin=None, stdout=None, cwd=None):
    """Wall seconds and peak resident KiB of one command, which must succeed."""
    with tempfile.TemporaryFile() as err:
        start = time.monotonic()
        p = subprocess.Popen(command, stdin=stdin, stdout=stdout or subprocess.DEVNULL,
                             stderr=err, cwd=cwd)
        _, status, usage = os.wait4(p.pid, 0)
        seconds = time.monotonic() - start
        p.returncode = os.waitstatus_to_exitcode(status)
        if p.returncode != 0:
            err.seek(0)
            sys.exit(f"frames.py: {' '.join(command)} failed ({p.returncode}): "
                     f"{err.read().decode()[-300:]}")
    return seconds, usage.ru_maxrss


def same_files(a, b):
    with open(a, "rb") as x, open(b, "rb") as y:
        while True:
            p, q = x.read(MIB), y.read(MIB)
            if p != q:
                return False
            if not p:
                return True


def chain_of(words):
    followers = {}
    for a, b in zip(words, words[1:]):
        followers.setdefault(a, []).append(b)
    return followers


def chain_lines(words, followers, rng, size):
    """Lines of 6 to 16 words drawn by a first-order chain, until they hold `size` bytes."""
    out, length, word = [], 0, words[0]
    while length < size:
        line = []
        for _ in range(rng.randrange(6, 17)):
            word = rng.choice(followers.get(word) or words)
            line.append(word)
        text = b" ".join(line) + b"\n"
        out.append(text)
        length += len(text)
    return out, length


def markov_text(corpus, size, seed=1):
    """Words drawn by a first-order chain over the corpus texts' words, lines of 6 to 16."""
    words = []
    for name in TEXTS:
        with open(os.path.join(corpus, name), "rb") as f:
            words += f.read().split()
    out, _ = chain_lines(words, chain_of(words), random.Random(seed), size)
    return b"".join(out)[:size]


def varied_text(corpus, size, seed=1, segment=5 * 10**6):
    """Segments of `segment` bytes, each drawn by the chain of one corpus text, in turn."""
    chains = []
    for name in TEXTS:
        with open(os.path.join(corpus, name), "rb") as f:
            words = f.read().split()
        chains.append((words, chain_of(words)))
    rng = random.Random(seed)
    out, length = [], 0
    while length < size:
        words, followers = chains[len(out) % len(chains)]
        lines, added = chain_lines(words, followers, rng, segment)
        out.append(b"".join(lines))
        length += added
    return b"".join(out)[:size]


def text_file(args):
    path = os.path.join(args.out, f"{args.text}-{args.mb}MB.txt")
    if not os.path.exists(path):
        note(f"making {path} from the corpus (seed 1)")
        make = varied_text if args.text == "varied" else markov_text
        data = make(args.corpus, args.mb * 10**6)
        with open(path + ".part", "wb") as f:
            f.write(data)
        os.replace(path + ".part", path)
    return path


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(8 * MIB):
            h.update(chunk)
    return h.hexdigest()[:16]


# ---- Speed and size


def speed(args, report):
    ostr, unostr = (os.path.join(args.build, p) for p in ("ostr", "unostr"))
    source = text_file(args)
    work = os.path.join(args.out, "frames-work")
    os.makedirs(work, exist_ok=True)
    t = args.threads
    tools, single = [], set()
    for m in args.budgets:
        name = f"ostr /m{m} (one stream)"
        single.add(name)
        tools.append((name, [ostr, "/q", f"/m{m}", source, "{c}"], [unostr, "/q", "{c}", "{o}"]))
    pairs = [(b, m) for m in args.budgets for b in args.blocks] + args.pairs
    for b, m in pairs:
        tools.append((f"ostr /b{b} /m{m} /j{t}",
                      [ostr, "/q", f"/b{b}", f"/m{m}", f"/j{t}", source, "{c}"],
                      [unostr, "/q", f"/j{t}", "{c}", "{o}"]))
    if shutil.which("zpaq"):
        tools.append((f"zpaq -m4 -t{t}",
                      ["zpaq", "a", "{c}.zpaq", os.path.basename(source), "-m4", f"-t{t}"],
                      ["zpaq", "x", "{c}.zpaq", "-to", "{o}.d", f"-t{t}"]))
    else:
        note("zpaq is not installed: left out")
    size = os.path.getsize(source)
    # The one stream's cost per byte grows along the stream: about 10 us a byte each way on
    # average over 100 MB, where a frame's stays that of its first megabytes.
    note(f"speed: {len(tools)} tools on {size} bytes, {args.repeat} round(s); the one stream "
         f"takes about {2 * size * 1e-5 / 60:.0f} minutes a round, the others a few")
    times = {name: ([], [], []) for name, _, _ in tools}
    sizes = {}
    for round_ in range(args.repeat):
        order = tools[round_ % len(tools):] + tools[:round_ % len(tools)]
        for name, enc, dec in order:
            if name in single and round_ >= args.one_stream_repeat:
                continue
            key = re.sub(r"\W+", "_", name)
            c, o = os.path.join(work, key + ".c"), os.path.join(work, key + ".o")
            for leftover in (c + ".zpaq", o, o + ".d"):
                if os.path.isdir(leftover):
                    shutil.rmtree(leftover)
                elif os.path.exists(leftover):
                    os.unlink(leftover)
            fill = lambda cmd: [x.replace("{c}", c).replace("{o}", o) for x in cmd]
            cwd = os.path.dirname(source) if enc[0] == "zpaq" else None
            es, ek = timed(fill(enc), cwd=cwd)
            ds, dk = timed(fill(dec), cwd=cwd)
            packed = c + ".zpaq" if enc[0] == "zpaq" else c
            out = os.path.join(o + ".d", os.path.basename(source)) if enc[0] == "zpaq" else o
            if not same_files(source, out):
                sys.exit(f"frames.py: {name} did not give the source back")
            sizes[name] = os.path.getsize(packed)
            times[name][0].append(es)
            times[name][1].append(ds)
            times[name][2].append((ek, dk))
            note(f"round {round_ + 1}: {name}: {sizes[name]} bytes, {es:.1f} s, {ds:.1f} s")
            os.unlink(packed)
            shutil.rmtree(o + ".d") if os.path.isdir(o + ".d") else os.unlink(o)
    base = tools[0][0]
    be, bd = (statistics.median(times[base][i]) for i in (0, 1))
    report.append(f"## Speed and size: {size} bytes of {args.text} Markov text "
                  f"({digest(source)}), "
                  f"{args.repeat} round(s) ({min(args.repeat, args.one_stream_repeat)} of the "
                  f"one stream), {t} threads\n")
    report.append("| tool | size | vs one stream | compress s | decompress s | speed-up c/d "
                  "| per thread c/d | peak MiB c/d |")
    report.append("|---|---|---|---|---|---|---|---|")
    for name, _, _ in tools:
        e, d = (statistics.median(times[name][i]) for i in (0, 1))
        ek = max(k for k, _ in times[name][2]) // 1024
        dk = max(k for _, k in times[name][2]) // 1024
        report.append(f"| {name} | {sizes[name]} | {sizes[name] / sizes[base]:.4f} | {e:.1f} "
                      f"| {d:.1f} | {be / e:.2f} / {bd / d:.2f} | {be / e / t:.2f} / "
                      f"{bd / d / t:.2f} | {ek} / {dk} |")
    report.append("")


# ---- Random bytes


def random_bytes(args, report):
    ostr, unostr = (os.path.join(args.build, p) for p in ("ostr", "unostr"))
    work = os.path.join(args.out, "frames-work")
    os.makedirs(work, exist_ok=True)
    source = os.path.join(work, f"random-{args.random_mib}MiB")
    with open(source, "wb") as f:
        f.write(random.Random(7).randbytes(args.random_mib * MIB))
    runs = [("one stream", []), (f"/b8 /j{args.threads}", ["/b8", f"/j{args.threads}"]),
            ("/b8 /j1", ["/b8", "/j1"])]
    note(f"random: {args.random_mib} MiB three ways, {args.repeat} round(s), a few minutes each")
    rows = {name: ([], [], 0) for name, _ in runs}
    for round_ in range(args.repeat):
        for name, options in runs[round_ % 3:] + runs[:round_ % 3]:
            if not options and round_ >= args.one_stream_repeat:
                continue
            c, o = source + ".c", source + ".o"
            es, _ = timed([ostr, "/q", *options, source, c])
            ds, _ = timed([unostr, "/q", f"/j{args.threads}", c, o])
            if not same_files(source, o):
                sys.exit(f"frames.py: random bytes {name} did not come back")
            rows[name][0].append(es)
            rows[name][1].append(ds)
            rows[name] = (rows[name][0], rows[name][1], os.path.getsize(c))
            note(f"random, round {round_ + 1}: {name}: {os.path.getsize(c)} bytes, {es:.1f} s")
    report.append(f"## Random bytes: {args.random_mib} MiB, {args.repeat} round(s)\n")
    report.append("| ostr | size | growth | compress s | decompress s |")
    report.append("|---|---|---|---|---|")
    n = args.random_mib * MIB
    for name, _ in runs:
        e, d, s = rows[name]
        report.append(f"| {name} | {s} | {100 * (s - n) / n:+.4f}% | {statistics.median(e):.1f} "
                      f"| {statistics.median(d):.1f} |")
    report.append("")
    for path in (source, source + ".c", source + ".o"):
        os.unlink(path)


# ---- A stream of any length


def memory_of(pid):
    """(resident, peak) MiB of a running process."""
    values = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("VmRSS", "VmHWM"):
                    values[key] = int(rest.split()[0]) // 1024
    except OSError:
        pass
    return values.get("VmRSS", 0), values.get("VmHWM", 0)


def stream(args, report):
    ostr, unostr = (os.path.join(args.build, p) for p in ("ostr", "unostr"))
    options = args.stream_options.split()
    total = int(args.gib * GIB)
    with open(text_file(args), "rb") as f:
        pool = f.read(64 * MIB)
    note(f"stream: {args.gib} GiB through ostr /b16 {' '.join(options)} - - | unostr - -; minutes "
         f"at order 0, an hour of processor time a GiB each way at the default order")
    enc = subprocess.Popen([ostr, "/q", "/b16", *options, "-", "-"], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE)
    dec = subprocess.Popen([unostr, "/q", *[o for o in options if o.startswith("/j")], "-", "-"],
                           stdin=enc.stdout, stdout=subprocess.PIPE)
    enc.stdout.close()
    back = {"hash": hashlib.sha256(), "bytes": 0}

    def drain():
        while chunk := dec.stdout.read(MIB):
            back["hash"].update(chunk)
            back["bytes"] += len(chunk)

    reader = threading.Thread(target=drain)
    reader.start()
    sent, sent_hash, cycle, marks, samples = 0, hashlib.sha256(), 0, [], []
    start = time.monotonic()
    while sent < total:
        # Each pass over the pool starts with its own line, so no frame repeats another.
        chunk = b"pass %d\n" % cycle + pool
        chunk = chunk[:total - sent]
        for at in range(0, len(chunk), MIB):
            piece = chunk[at:at + MIB]
            enc.stdin.write(piece)
            sent_hash.update(piece)
            before = sent
            sent += len(piece)
            if sent // (256 * MIB) != before // (256 * MIB):
                samples.append((sent, memory_of(enc.pid), memory_of(dec.pid)))
            if sent // GIB != before // GIB or sent == total:
                marks.append((sent, memory_of(enc.pid), memory_of(dec.pid),
                              time.monotonic() - start))
                note(f"stream: {sent / GIB:.2f} GiB in, ostr {marks[-1][1]} MiB, unostr "
                     f"{marks[-1][2]} MiB (resident, peak)")
        cycle += 1
    enc.stdin.close()
    enc.wait()
    reader.join()
    dec.wait()
    ok = (enc.returncode == 0 and dec.returncode == 0 and back["bytes"] == total
          and back["hash"].digest() == sent_hash.digest())
    seconds = time.monotonic() - start
    report.append(f"## A stream of {args.gib} GiB: ostr /b16 {' '.join(options)} - - | unostr - -\n")
    report.append(f"Round trip {'identical' if ok else 'FAILED'} ({back['bytes']} bytes back, "
                  f"SHA-256 compared), {seconds:.0f} s.\n")
    report.append("| GiB in | ostr resident / peak MiB | unostr resident / peak MiB | s |")
    report.append("|---|---|---|---|")
    for sent, e, d, s in marks:
        report.append(f"| {sent / GIB:.2f} | {e[0]} / {e[1]} | {d[0]} / {d[1]} | {s:.0f} |")
    peaks = [e[1] for _, e, _ in samples] or [0]
    report.append(f"\nostr's peak, sampled every 256 MiB: {min(peaks)} to {max(peaks)} MiB.\n")
    if not ok:
        sys.exit("frames.py: the stream did not come back whole")


# ---- Integrity


def frame_records(framed):
    found, at = [], HEADER
    while framed[at + 4] != 0:
        payload = struct.unpack_from("<I", framed, at + 12)[0]
        found.append((at, payload))
        at += RECORD + payload
    return found


def integrity(args, report):
    ostr, unostr = (os.path.join(args.build, p) for p in ("ostr", "unostr"))
    text = markov_text(args.corpus, 7 * MIB, seed=2)
    source = text[:6 * MIB] + random.Random(3).randbytes(MIB) + text[6 * MIB:6 * MIB + MIB // 2]
    framed = subprocess.run([ostr, "/q", "/b1", f"/j{args.threads}", "-", "-"], input=source,
                            capture_output=True, check=True).stdout
    frames = frame_records(framed)
    note(f"integrity: {len(frames)} frames, {3 * len(frames) + 1} damaged files, seconds each")
    cases = []
    for i, (at, payload) in enumerate(frames):
        for part, offset in (("record (block length)", 9), ("data", RECORD + payload // 2),
                             ("checksum", 20)):
            damaged = bytearray(framed)
            damaged[at + offset] ^= 0x10
            cases.append((f"frame {i}: {part}", bytes(damaged), i))
    a, b = frames[2][0], frames[5][0]
    ends = [at for at, _ in frames[1:]] + [len(framed) - RECORD]
    swapped = (framed[:a] + framed[frames[5][0]:ends[5]] + framed[ends[2]:b] + framed[a:ends[2]] +
               framed[ends[5]:])
    cases.append(("frames 2 and 5 swapped", swapped, 2))
    report.append(f"## Integrity: {len(frames)} frames of 1 MiB, one bit flipped at a time\n")
    report.append("| damage | status | message | bytes written |")
    report.append("|---|---|---|---|")
    refused = 0
    for name, damaged, frame in cases:
        p = subprocess.run([unostr, f"/j{args.threads}", "-", "-"], input=damaged,
                           capture_output=True)
        message = p.stderr.decode().strip().split("\n")[-1]
        named = f"frame {frame} at offset {frames[frame][0]}:" in message
        prefix = p.stdout == source[:frame * MIB]
        refused += p.returncode == 1 and named and prefix
        report.append(f"| {name} | {p.returncode} | {message} | {len(p.stdout)}"
                      f"{'' if prefix else ' (WRONG)'} |")
    report.append(f"\n{refused} of {len(cases)} refused, naming the frame, with exactly the "
                  f"frames before it written.\n")
    if refused != len(cases):
        sys.exit("frames.py: damage got through")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--corpus", default=os.path.join(ROOT, "..", "shared", "corpus"))
    parser.add_argument("--out", default=None)
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--threads", type=int, default=cores())
    parser.add_argument("--speed", action="store_true")
    parser.add_argument("--mb", type=int, default=100)
    parser.add_argument("--text", choices=("markov", "varied"), default="markov")
    parser.add_argument("--blocks", default="4,8,16")
    parser.add_argument("--budgets", default="512")
    parser.add_argument("--pairs", default="")
    parser.add_argument("--one-stream-repeat", type=int, default=None)
    parser.add_argument("--random", action="store_true")
    parser.add_argument("--random-mib", type=int, default=64)
    parser.add_argument("--stream", action="store_true")
    parser.add_argument("--gib", type=float, default=5)
    parser.add_argument("--stream-options", default="/o0")
    parser.add_argument("--integrity", action="store_true")
    args = parser.parse_args()
    args.blocks = [int(b) for b in args.blocks.split(",")]
    args.budgets = [int(m) for m in args.budgets.split(",")]
    args.pairs = [tuple(int(x) for x in p.split(":")) for p in args.pairs.split(",") if p]
    if args.one_stream_repeat is None:
        args.one_stream_repeat = args.repeat
    args.out = args.out or os.path.join(args.build, "bench")
    os.makedirs(args.out, exist_ok=True)
    for program in ("ostr", "unostr"):
        if not os.access(os.path.join(args.build, program), os.X_OK):
            sys.exit(f"frames.py: no {program} in {args.build}; build first")
    if not os.path.isdir(args.corpus):
        sys.exit(f"frames.py: no corpus at {args.corpus}")
    sections = [s for s in ("speed", "random", "stream", "integrity") if getattr(args, s)]
    sections = sections or ["speed", "random", "stream", "integrity"]
    report = [f"# Frames: {', '.join(sections)}\n", f"Machine: {machine()}.\n"]
    for section in sections:
        {"speed": speed, "random": random_bytes, "stream": stream,
         "integrity": integrity}[section](args, report)
    report.append(f"Load average at the end: {os.getloadavg()[0]:.1f}.")
    path = os.path.join(args.out, "frames.md")
    with open(path, "w") as f:
        f.write("\n".join(report) + "\n")
    print("\n".join(report))
    note(f"wrote {path}")


if __name__ == "__main__":
    main()
