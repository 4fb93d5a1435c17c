#!/usr/bin/env python3
"""Writes model/NumericTables.h: the tables of model/Numeric.cpp and model/Log2BatchWide.cpp, and
the geometry that indexes them (table sizes, index widths, offsets, scale units) as named
constants, so that the C++ never restates a number the tables were built from.

usage: tools/make_numeric_tables.py > model/NumericTables.h
       tools/make_numeric_tables.py --check model/NumericTables.h

With --check it writes nothing, compares the header it would write with the given file and
exits with 1 and a unified diff on any difference.

The exact paths take scales near reciprocals (integers) and offsets and powers in signed 128-bit
fixed point, in units of 2^-112 and rounded to the nearest unit; the fast stored paths take
extended values rounded to the nearest 64-bit significand, the same offsets again as pairs of
doubles for the double-double path, and the coefficients of their short series as doubles. Every
value is computed with Python's decimal module at 80 significant digits, far beyond the bits
kept, so the output depends on nothing but this file. It comes already in the layout that
clang-format gives it under the repository's .clang-format (LLVM style, 4 spaces, 100 columns):
regenerating needs nothing but python3.
"""
import difflib
import sys
from decimal import Decimal, getcontext

getcontext().prec = 80
LN2 = Decimal(2).ln()

# Fixed point: units of 2^-FIXED_FRACTION_BITS.
FIXED_FRACTION_BITS = 112
# log2, first step: the significand's top LOG2_STEP1_BITS fraction bits pick a scale near its
# reciprocal, in units of 2^-LOG2_SCALE1_BITS.
LOG2_STEP1_BITS = 7
LOG2_SCALE1_BITS = 64
# log2, second step: r1 in steps of 2^-LOG2_STEP2_BITS, from -LOG2_STEP2_REACH to
# LOG2_STEP2_REACH - 1; the scales in units of 2^-LOG2_SCALE2_BITS.
LOG2_STEP2_BITS = 15
LOG2_STEP2_REACH = 1 << (LOG2_STEP2_BITS - LOG2_STEP1_BITS - 1)
LOG2_SCALE2_BITS = 30
# 2^f: f to the nearest multiple of 2^-EXP2_STEP1_BITS, from -EXP2_STEP1_REACH to
# EXP2_STEP1_REACH (|f| <= 1/2), then the rest to the nearest multiple of 2^-EXP2_STEP2_BITS.
EXP2_STEP1_BITS = 7
EXP2_STEP1_REACH = 1 << (EXP2_STEP1_BITS - 1)
EXP2_STEP2_BITS = 15
EXP2_STEP2_REACH = 1 << (EXP2_STEP2_BITS - EXP2_STEP1_BITS - 1)
# The fast log2: m in [FAST_LOG2_LOW, FAST_LOG2_HIGH) in steps of 1 / FAST_LOG2_STEPS_PER_UNIT,
# each with a scale of FAST_LOG2_SCALE_BITS significant bits.
FAST_LOG2_LOW = Decimal("0.75")
FAST_LOG2_HIGH = Decimal("1.5")
FAST_LOG2_STEPS_PER_UNIT = 512
FAST_LOG2_STEPS = int((FAST_LOG2_HIGH - FAST_LOG2_LOW) * FAST_LOG2_STEPS_PER_UNIT)
FAST_LOG2_SCALE_BITS = 11
# The step that ends at m = 1; it and the next one have the scale 1.
FAST_LOG2_UNIT = int((1 - FAST_LOG2_LOW) * FAST_LOG2_STEPS_PER_UNIT) - 1
# The fast 2^f: 2^(i / FAST_EXP2_STEPS_PER_UNIT) for |i| <= FAST_EXP2_REACH, |f| <= 1/2.
FAST_EXP2_STEPS_PER_UNIT = 256
FAST_EXP2_REACH = FAST_EXP2_STEPS_PER_UNIT // 2

INDENT = "    "
COLUMN_LIMIT = 100


def fixed(x):
    return int((x * Decimal(2) ** FIXED_FRACTION_BITS).to_integral_value())


def log2(x):
    return x.ln() / LN2


def exp2(x):
    return (x * LN2).exp()


def i128(v):
    u = v % (1 << 128)
    return f"{{0x{u >> 64:016X}u, 0x{u & ((1 << 64) - 1):016X}u}}"


def extended(x):
    """x rounded to the nearest 64-bit significand, as ExtendedFromParts(negative, significand,
    exponent): a constant of the model's extended type whatever the host's long double is."""
    if x == 0:
        return "ExtendedFromParts(false, 0, 0)"
    negative = "true" if x < 0 else "false"
    x = abs(x)
    e = 0
    while x >= 2:
        x /= 2
        e += 1
    while x < 1:
        x *= 2
        e -= 1
    significand = int((x * 2 ** 63).to_integral_value())
    if significand == 2 ** 64:
        significand //= 2
        e += 1
    return f"ExtendedFromParts({negative}, 0x{significand:016X}u, {e - 63})"


def rows(items):
    """The lines of a braced list with a trailing comma, as clang-format lays it out.

    clang-format tries every number of columns whose rows fit the limit and where no column but
    the last holds items differing in length by more than 10 (padding them would leave wide gaps).
    It takes the fewest rows, and of those the fewest columns; with none of two or more columns
    to choose from, or under five items, it puts one item on each line.
    """
    lengths = [len(item) + 1 for item in items]  # each with its comma
    width = COLUMN_LIMIT - len(INDENT)
    best = None
    if len(items) >= 5:
        layouts = []
        for columns in range(1, min(COLUMN_LIMIT // 3, len(items)) + 1):
            sizes = [max(lengths[c::columns]) for c in range(columns)]
            if any(sizes[c] - min(lengths[c::columns]) > 10 for c in range(columns - 1)):
                continue
            total = sum(sizes) + columns - 1
            if columns > 1 and total > COLUMN_LIMIT:
                continue
            layouts.append((columns, sizes, total))
        if len(layouts) > 1:
            for columns, sizes, total in reversed(layouts):
                if total <= width or columns == 1:
                    count = -(-len(items) // columns)
                    if best and count > best[0]:
                        break
                    best = (count, columns, sizes)
    if best is None or best[1] == 1:
        return [INDENT + item + "," for item in items]
    _, columns, sizes = best
    lines = []
    for start in range(0, len(items), columns):
        cells = [f"{item},".ljust(sizes[c]) for c, item in enumerate(items[start:start + columns])]
        lines.append(INDENT + " ".join(cells).rstrip())
    return lines


# The constants written so far, by their C++ names: the array sizes are expressions of them.
EMITTED = {}


def table(kind, name, size, values):
    """A constant array; `size` is the C++ expression of its length."""
    assert eval(size, {}, EMITTED) == len(values), name
    return "\n".join([f"constexpr {kind} {name}[{size}] = {{"] + rows(values) + ["};", ""])


def comment(*lines):
    return [f"// {line}" for line in lines]


def constant(kind, name, value):
    EMITTED[name] = value
    return f"constexpr {kind} {name} = {value};"


def integers(**values):
    """Integer constants, one a line, in the order given."""
    return [constant("int", name, value) for name, value in values.items()]


def header():
    out = comment(
        "Generated by tools/make_numeric_tables.py: do not edit by hand, run the tool instead.",
        "The tables of the correctly rounded log2 and 2^f - 1 and of their fast stored forms, and",
        "the geometry that indexes them. Fixed-point values are signed 128-bit numbers in units of",
        "2^-FixedFractionBits, as {high, low} words of their two's complement. Only data here:",
        "Numeric.cpp and Log2BatchWide.cpp hold the method.")
    out += ["#pragma once", "", "#include <cstdint>", "", '#include "model/Extended.h"', "",
            "namespace ostr {", "", "struct Fixed128 {", "    uint64_t High;", "    uint64_t Low;", "};", "",
            *integers(FixedFractionBits=FIXED_FRACTION_BITS), ""]

    # log2, first step: c1 = 2^64 / (1 + (i + 1/2) / 2^7), as a 64-bit integer.
    step1 = 2 ** LOG2_STEP1_BITS
    c1 = [int((Decimal(2) ** LOG2_SCALE1_BITS / (1 + (Decimal(i) + Decimal("0.5")) / step1))
              .to_integral_value()) for i in range(step1)]
    assert max(c1) < 2 ** LOG2_SCALE1_BITS
    out += comment(
        "log2, first step: the significand's top Log2Step1Bits fraction bits i pick",
        "Log2Scale1[i], near the reciprocal of the significand, in units of 2^-Log2Scale1Bits.")
    out += integers(Log2Step1Bits=LOG2_STEP1_BITS, Log2Scale1Bits=LOG2_SCALE1_BITS)
    out.append(table("uint64_t", "Log2Scale1", "1 << Log2Step1Bits", [f"0x{c:016X}u" for c in c1]))
    out.append(table("Fixed128", "Log2Offset1", "1 << Log2Step1Bits",
                     [i128(fixed(-log2(Decimal(c) / 2 ** LOG2_SCALE1_BITS))) for c in c1]))

    # log2, second step: 1 + d with d = D / 2^30 close to 1 / (1 + (j + 1/2) / 2^15) - 1.
    step2 = Decimal(2) ** LOG2_STEP2_BITS
    d2 = [int(((1 / (1 + (Decimal(j) + Decimal("0.5")) / step2) - 1) * 2 ** LOG2_SCALE2_BITS)
              .to_integral_value()) for j in range(-LOG2_STEP2_REACH, LOG2_STEP2_REACH)]
    out += comment(
        "log2, second step: r1 in steps of 2^-Log2Step2Bits, j from -Log2Step2Reach to",
        "Log2Step2Reach - 1, picks Log2Scale2[j + Log2Step2Reach] = D: the scale is",
        "1 + D / 2^Log2Scale2Bits, near 1 / (1 + (j + 1/2) / 2^Log2Step2Bits).")
    out += integers(Log2Step2Bits=LOG2_STEP2_BITS, Log2Step2Reach=LOG2_STEP2_REACH,
                    Log2Scale2Bits=LOG2_SCALE2_BITS)
    out.append(table("int32_t", "Log2Scale2", "2 * Log2Step2Reach", [str(d) for d in d2]))
    out.append(table("Fixed128", "Log2Offset2", "2 * Log2Step2Reach",
                     [i128(fixed(-log2(1 + Decimal(d) / 2 ** LOG2_SCALE2_BITS))) for d in d2]))

    out += comment(
        "2^f: f = i / 2^Exp2Step1Bits + j / 2^Exp2Step2Bits + t, i and j each to the nearest,",
        "|i| <= Exp2Step1Reach and |j| <= Exp2Step2Reach; the tables hold 2^(i / 2^Exp2Step1Bits)",
        "and 2^(j / 2^Exp2Step2Bits), from the most negative i or j up.")
    out += integers(Exp2Step1Bits=EXP2_STEP1_BITS, Exp2Step1Reach=EXP2_STEP1_REACH,
                    Exp2Step2Bits=EXP2_STEP2_BITS, Exp2Step2Reach=EXP2_STEP2_REACH)
    out.append(table("Fixed128", "Exp2Step1", "2 * Exp2Step1Reach + 1",
                     [i128(fixed(exp2(Decimal(i) / 2 ** EXP2_STEP1_BITS)))
                      for i in range(-EXP2_STEP1_REACH, EXP2_STEP1_REACH + 1)]))
    out.append(table("Fixed128", "Exp2Step2", "2 * Exp2Step2Reach + 1",
                     [i128(fixed(exp2(Decimal(j) / 2 ** EXP2_STEP2_BITS)))
                      for j in range(-EXP2_STEP2_REACH, EXP2_STEP2_REACH + 1)]))

    # The fast paths, in extended precision. log2: each step's scale is near 1 / m at its centre,
    # of 11 significant bits (k / 2048 below 1, k / 1024 above), so that m * scale is exact in
    # 64 bits; 1 itself for the two steps beside m = 1, which therefore need no offset and lose
    # nothing to cancellation.
    scales = []
    for i in range(FAST_LOG2_STEPS):
        if i in (FAST_LOG2_UNIT, FAST_LOG2_UNIT + 1):
            scales.append(Decimal(1))
            continue
        centre = FAST_LOG2_LOW + (Decimal(i) + Decimal("0.5")) / FAST_LOG2_STEPS_PER_UNIT
        denominator = 2 ** (FAST_LOG2_SCALE_BITS if centre > 1 else FAST_LOG2_SCALE_BITS - 1)
        k = int((denominator / centre).to_integral_value())
        assert k < 2 ** FAST_LOG2_SCALE_BITS
        scales.append(Decimal(k) / denominator)
    out += comment(
        "The fast log2: m from FastLog2Low up in FastLog2Steps steps of 1 / FastLog2StepsPerUnit,",
        "each with a scale of FastLog2ScaleBits significant bits (so that m * scale is exact in",
        "64 bits), its offset -log2(scale) and that offset as a pair of doubles.")
    out.append(constant("double", "FastLog2Low", FAST_LOG2_LOW))
    out += integers(FastLog2StepsPerUnit=FAST_LOG2_STEPS_PER_UNIT, FastLog2Steps=FAST_LOG2_STEPS,
                    FastLog2ScaleBits=FAST_LOG2_SCALE_BITS)
    out += comment("The step that ends at m = 1: it and the next have the scale 1, offset 0.")
    out += integers(FastLog2Unit=FAST_LOG2_UNIT)
    unit = 2 ** FAST_LOG2_SCALE_BITS
    out.append(table("double", "FastLog2Scale", "FastLog2Steps",
                     [f"{int(s * unit)}.0 / {unit}" for s in scales]))
    out.append(table("Extended", "FastLog2Offset", "FastLog2Steps",
                     [extended(-log2(s)) for s in scales]))
    # The same offsets as pairs of doubles, high part and remainder, for the double-double path.
    high = [float(-log2(s)) for s in scales]
    out.append(table("double", "FastLog2OffsetHigh", "FastLog2Steps", [f"{h!r}" for h in high]))
    out.append(table("double", "FastLog2OffsetLow", "FastLog2Steps",
                     [f"{float(-log2(s) - Decimal(h))!r}" for s, h in zip(scales, high)]))
    out += comment(
        "The fast 2^f: FastExp2Step[i + FastExp2Reach] = 2^(i / FastExp2StepsPerUnit) for",
        "|i| <= FastExp2Reach.")
    out += integers(FastExp2StepsPerUnit=FAST_EXP2_STEPS_PER_UNIT, FastExp2Reach=FAST_EXP2_REACH)
    out.append(table("Extended", "FastExp2Step", "2 * FastExp2Reach + 1",
                     [extended(exp2(Decimal(i) / FAST_EXP2_STEPS_PER_UNIT))
                      for i in range(-FAST_EXP2_REACH, FAST_EXP2_REACH + 1)]))

    # The constants of the series.
    out.append(constant("Extended", "FastLog2E", extended(1 / LN2)))
    log2e_high = float(1 / LN2)
    out.append(constant("double", "Log2EHigh", f"{log2e_high!r}"))
    out.append(constant("double", "Log2ELow", f"{float(1 / LN2 - Decimal(log2e_high))!r}"))
    out.append(constant("Extended", "FastHalfLog2E", extended(-1 / (2 * LN2))))
    q = [f"{float((-1) ** (k + 1) / (k * LN2))!r}" for k in range(3, 8)]
    out.append(table("double", "FastLog2Tail", "5", q))
    out.append(constant("Extended", "FastLn2", extended(LN2)))
    out.append(constant("Extended", "FastHalfLn2Squared", extended(LN2 * LN2 / 2)))
    factorial = 1
    r = []
    for k in range(1, 6):
        factorial *= k
        if k >= 3:
            r.append(f"{float(LN2 ** k / factorial)!r}")
    out.append(table("double", "FastExp2Tail", "3", r))
    out.append(constant("Fixed128", "FixedLn2", i128(fixed(LN2))))
    out.append(constant("Fixed128", "FixedLog2E", i128(fixed(1 / LN2))))
    out.append(constant("Fixed128", "FixedThird", i128(fixed(Decimal(1) / 3))))
    out.append(constant("Fixed128", "FixedSixth", i128(fixed(Decimal(1) / 6))))
    out += ["", "} // namespace ostr"]
    text = "\n".join(out) + "\n"
    assert all(len(line) <= COLUMN_LIMIT for line in text.splitlines())
    return text


def main(argv):
    if len(argv) == 1:
        sys.stdout.write(header())
        return 0
    if len(argv) == 3 and argv[1] == "--check":
        with open(argv[2], encoding="utf-8") as file:
            committed = file.read()
        expected = header()
        if committed == expected:
            return 0
        sys.stdout.writelines(difflib.unified_diff(
            committed.splitlines(keepends=True), expected.splitlines(keepends=True),
            argv[2], "regenerated by tools/make_numeric_tables.py"))
        print(f"{argv[2]} differs from what tools/make_numeric_tables.py writes: regenerate it.",
              file=sys.stderr)
        return 1
    print(__doc__.split("\n\n")[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
