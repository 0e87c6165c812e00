#!/usr/bin/python3
"""Keeps what the administrators' pages say about the service true to the
sources they describe: the record's event numbers (the code, the Windows
message table, docs/operations.md and the man page), its rate limit, the
unit's restart and the Windows recovery. No service runs.

usage: claims_test.py SOURCE_DIR
Closes with "N passed, N failed".
"""
import os
import re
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
    installers = read(root, "scripts/lib/windows-installer.sh")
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

    failure = one(r"^ORVANE_FAILURE_ARGS='(.*)'$", installers, "the installers' recovery")
    for name, page in (("the operations page", operations), ("the README", readme)):
        found = re.search(r"failure OrvaneHelperService\s+(reset= \d+ actions= [^\s`]+)", page)
        yield (f"{name} gives the installers' recovery", failure, found and found.group(1))


def main():
    root = sys.argv[1]
    passed = failed = 0
    try:
        for name, want, got in claims(root):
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
