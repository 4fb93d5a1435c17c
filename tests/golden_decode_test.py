#!/usr/bin/env python3
"""Every golden case round trip: compress the case's source with its options, decompress, and
compare with the source.

usage: golden_decode_test.py OSTR UNOSTR CASES_JSON CORPUS_DIR
"""
import concurrent.futures as cf
import json
import os
import shutil
import subprocess
import sys
import tempfile


def run_case(ostr, unostr, corpus, case):
    src = os.path.join(corpus, case["source"])
    with tempfile.TemporaryDirectory(prefix="ostr-golden-") as tmp:
        shutil.copyfile(src, os.path.join(tmp, "src"))
        quiet = dict(cwd=tmp, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if subprocess.run([ostr, *case["options"].split(), "src", "ari"], **quiet).returncode:
            return "encoder failed"
        if subprocess.run([unostr, "ari", "out"], **quiet).returncode:
            return "decoder failed"
        with open(src, "rb") as a, open(os.path.join(tmp, "out"), "rb") as b:
            return "" if a.read() == b.read() else "decoded bytes differ"


def main():
    ostr, unostr = (os.path.abspath(p) for p in sys.argv[1:3])
    cases = json.load(open(sys.argv[3]))["cases"]
    if not cases:
        sys.exit(f"no cases in {sys.argv[3]}")
    corpus = sys.argv[4]
    failed = 0
    with cf.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        futures = {pool.submit(run_case, ostr, unostr, corpus, c): c["name"] for c in cases}
        for f in cf.as_completed(futures):
            why = f.result()
            failed += bool(why)
            print(f"{'FAIL' if why else 'ok  '} {futures[f]} {why}", flush=True)
    print(f"{len(cases) - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
