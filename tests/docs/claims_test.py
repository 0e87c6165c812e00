#!/usr/bin/python3
"""Keeps what the pages say about the service true to the sources they
describe: the record's event numbers (the code, the Windows message table,
docs/operations.md), its rate limit, the unit's restart and settings and the
Windows recovery (docs/operations.md, the man page, the README); and each
diagram, docs/diagrams/NAME.svg, the Graphviz rendering of NAME.dot
(scripts/render-diagrams draws them) and shown by a page. No service runs.

usage: claims_test.py SOURCE_DIR
Closes with "N passed, N failed".
"""
import glob
import os
import re
import subprocess
import sys


def read(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return f.read()


def one(pattern, text, what):
    """The first group of the one match of `pattern` in `text`."""
    found = re.findall(pattern, text, re.M)
    if len(found) != 1:
        raise AssertionError(f"{what}: {len(found)} matches of {pattern!r}")
    return found[0]


def claims(root):
    """(name, what the source says, what the page says) for each claim."""
    event_ids = read(root, "src/record/event_ids.h")
    messages = read(root, "src/platform/win32/service_record.mc")
    operations = read(root, "docs/operations.md")
    man = read(root, "docs/man/orvane-helper-service.8.scd")
    queue = read(root, "src/record/record_queue.cpp")
    unit = read(root, "packaging/linux/orvane-helper-service.service.in")
    readme = read(root, "README.md")

    numbers = sorted(int(n) for n in re.findall(r"std::uint32_t [A-Z_]+ = (\d+);", event_ids))
    yield ("the message table has a text for each event and no other",
           numbers, sorted(int(n) for n in re.findall(r"^MessageId=(\d+)$", messages, re.M)))
    yield ("the operations page's table lists each event and no other",
           numbers, sorted(int(n) for n in re.findall(r"^\| (\d+) \|", operations, re.M)))

    burst = int(float(one(r"constexpr double BURST = ([\d.]+);", queue, "burst")))
    refill = int(float(one(r"constexpr double REFILL_PER_SECOND = ([\d.]+);", queue, "refill")))
    rate = f"a burst of {burst}, then {refill} a second"
    for name, page in (("the operations page", operations), ("the man page", man)):
        yield (f"{name} gives the record's rate limit", rate,
               re.search(r"a burst of \d+,\s+then \d+ a second", page).group(0).replace("\n", " "))

    restart = one(r"^Restart=(.*)$", unit, "Restart")
    restart_sec = one(r"^RestartSec=(.*)$", unit, "RestartSec")
    yield ("the operations page gives the unit's restart", f"`Restart={restart}`, `RestartSec={restart_sec}`",
           one(r"(`Restart=[^`]*`, `RestartSec=[^`]*`)", operations, "restart on the page"))
    for key in ("Type", "KillMode", "Restart", "LimitNOFILE"):
        value = one(rf"^{key}=(.*)$", unit, key)
        yield (f"the man page gives the unit's {key}", f"*{key}={value}*",
               one(rf"(\*{key}=[^*]*\*)", man, f"{key} on the man page"))
    yield ("the man page gives the restart delay", restart_sec.removesuffix("s") + " s",
           one(r"\*Restart=on-failure\* after (\d+ s)", man, "restart delay"))

    version = one(r"^project\(orvane_helper_service VERSION ([0-9.]+)", read(root, "CMakeLists.txt"), "version")
    yield ("the API description carries the project's version", version,
           one(r"^  version: (.*)$", read(root, "docs/openapi.yaml"), "the API's version"))
    yield ("the changelog's newest section is the project's version", version,
           re.search(r"^## ([0-9.]+)", read(root, "CHANGELOG.md"), re.M).group(1))

    # The installers' recovery is the setup helper's list of failure actions:
    # restarts at one delay, then none, and a reset period.
    helper = read(root, "packaging/windows/setup_helper.cpp")
    restarts = re.findall(r"\{SC_ACTION_RESTART, (\d+)\}", helper)
    yield ("the setup helper's restarts share one delay", 1, len(set(restarts)))
    yield ("the setup helper ends its list with no action", 1, len(re.findall(r"\{SC_ACTION_NONE, 0\}\,?\s*\};", helper)))
    yield ("the setup helper's reset period is a day", "86400",
           one(r"dwResetPeriod = (\d+);", helper, "the reset period"))
    counts = {1: "one", 2: "two", 3: "three", 4: "four", 5: "five"}
    recovery = f"{int(restarts[0]) // 1000} s after each of its first {counts.get(len(restarts))} failures"
    for name, page in (("the operations page", operations), ("the README", readme)):
        found = re.search(r"(\d+ s after\s+each of its first \w+ failures)", page)
        yield (f"{name} gives the installers' recovery", recovery, found and " ".join(found.group(1).split()))


def diagram_claims(root):
    """(name, want, got) for each diagram: its rendering and a page that shows it."""
    pages = read(root, "README.md") + "".join(
        read(root, os.path.relpath(p, root)) for p in glob.glob(os.path.join(root, "docs", "*.md")))
    sources = sorted(glob.glob(os.path.join(root, "docs", "diagrams", "*.dot")))
    yield ("docs/diagrams holds diagrams", True, bool(sources))
    for source in sources:
        name = os.path.basename(source)[:-len(".dot")]
        picture = source[:-len(".dot")] + ".svg"
        rendered = subprocess.run(["dot", "-Tsvg", source], capture_output=True, text=True)
        yield (f"{name}.dot renders without a complaint", "", rendered.stderr.strip())
        committed = read(root, os.path.relpath(picture, root)) if os.path.exists(picture) else ""
        # Whole pictures are too long to print: a mismatch says what to do.
        yield (f"{name}.svg is the rendering of {name}.dot", "the same",
               "the same" if rendered.stdout == committed else "other: run scripts/render-diagrams")
        yield (f"a page shows {name}.svg", True, f"diagrams/{name}.svg" in pages)


def main():
    root = sys.argv[1]
    passed = failed = 0
    try:
        for name, want, got in list(claims(root)) + list(diagram_claims(root)):
            if want == got:
                passed += 1
                print(f"ok     {name}")
            else:
                failed += 1
                print(f"FAILED {name}: the source says {want!r}, the page {got!r}")
    except AssertionError as error:
        failed += 1
        print(f"FAILED {error}")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
