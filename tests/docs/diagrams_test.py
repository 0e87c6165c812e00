#!/usr/bin/python3
"""Keeps the documentation's diagrams true to their sources: every
docs/diagrams/NAME.dot renders with Graphviz to exactly the committed
NAME.svg (scripts/render-diagrams renders them), and a page shows each.

usage: diagrams_test.py SOURCE_DIR
Closes with "N passed, N failed".
"""
import glob
import os
import subprocess
import sys


def main():
    root = sys.argv[1]
    pages = "".join(open(p, encoding="utf-8").read()
                    for p in [os.path.join(root, "README.md")]
                    + glob.glob(os.path.join(root, "docs", "*.md")))
    passed = failed = 0
    sources = sorted(glob.glob(os.path.join(root, "docs", "diagrams", "*.dot")))
    if not sources:
        print("FAILED no diagram found in docs/diagrams")
        failed += 1
    for source in sources:
        name = os.path.basename(source)[:-len(".dot")]
        picture = source[:-len(".dot")] + ".svg"
        rendered = subprocess.run(["dot", "-Tsvg", source], capture_output=True, text=True)
        committed = open(picture, encoding="utf-8").read() if os.path.exists(picture) else None
        checks = [
            (f"{name}.dot renders", rendered.returncode == 0 and not rendered.stderr,
             rendered.stderr.strip()),
            (f"{name}.svg is its rendering", rendered.stdout == committed,
             "run scripts/render-diagrams and commit the picture"),
            (f"a page shows {name}.svg", f"diagrams/{name}.svg" in pages,
             "no README or docs page links it"),
        ]
        for check, ok, why in checks:
            if ok:
                passed += 1
                print(f"ok     {check}")
            else:
                failed += 1
                print(f"FAILED {check}: {why}")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
