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

    version = one(r"^project\(orvane_helper_service VERSION ([0-9.]+)", read(root, "CMakeLists.txt"), "version")
    yield ("the API description carries the project's version", version,
           one(r"^  version: (.*)$", read(root, "docs/openapi.yaml"), "the API's version"))
    yield ("the changelog's newest section is the project's version", version,
           re.search(r"^## ([0-9.]+)", read(root, "CHANGELOG.md"), re.M).group(1))

    description = one(r'^ORVANE_SERVICE_DESCRIPTION="(.*)"$', installers, "the installers' description")
    yield ("the README's manual Windows install gives the installers' description", description,
           one(r'^sc\.exe description OrvaneHelperService "(.*)"$', readme, "the README's description"))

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
        found = re.search(r"(\d+\s+s\s+after\s+each\s+of\s+its\s+first\s+\w+\s+failures)", page)
        yield (f"{name} gives the installers' recovery", recovery, found and " ".join(found.group(1).split()))


def quick_start_claims(root):
    """(name, want, got) for the README's first core: the example it installs
    exists and runs as a program, and it goes into the directory of the
    executable that scripts/run-service runs, the only place that service
    starts cores from; the start request names it there."""
    readme = read(root, "README.md")
    run_service = read(root, "scripts/run-service")
    executable = one(r"^exec scripts/service-manager (\S+)$", run_service, "what run-service runs")
    service_dir = os.path.dirname(executable)
    source, target = one(r"^install -m 0755 (\S+) (\S+)", readme, "the quick start's core")
    yield ("the quick start's core is an executable file", True,
           os.path.isfile(os.path.join(root, source)) and os.access(os.path.join(root, source), os.X_OK))
    yield ("the quick start's core starts as a program (#!)", "#!",
           read(root, source)[:2] if os.path.isfile(os.path.join(root, source)) else "")
    yield ("the quick start puts its core beside the service run-service runs", service_dir,
           os.path.dirname(target))
    yield ("the quick start's start request names that core", f"$PWD/{target}",
           one(r'\\"path\\": \\"([^\\]+)\\"', readme, "the quick start's path"))


def glob_regex(pattern, recursive):
    """A CMake file(GLOB) pattern as a regular expression over relative paths:
    `*` stays within a folder; GLOB_RECURSE also matches in every folder below."""
    def part(text):  # a variable (${...}) may stand for any folders
        return ".*".join(re.escape(piece).replace(r"\*", "[^/]*")
                         for piece in re.split(r"\$\{[^}]*\}", text))
    pattern = re.sub(r"^\$\{CMAKE_CURRENT_SOURCE_DIR\}/", "", pattern)
    folder, _, name = pattern.rpartition("/")
    folder = part(folder) + "/" if folder else ""
    return re.compile(folder + ("(?:.*/)?" if recursive else "") + part(name) + "$")


def test_build_claims(root):
    """(name, want, got): every C++ file under tests/ is built, named by a glob
    or by its path in a CMakeLists.txt under tests/, so that a test put in a
    folder no glob covers fails here instead of never running."""
    tests_dir = os.path.join(root, "tests")
    matchers, named = [], set()
    for lists_path in glob.glob(os.path.join(tests_dir, "**", "CMakeLists.txt"), recursive=True):
        lists = read(root, os.path.relpath(lists_path, root))
        here = os.path.relpath(os.path.dirname(lists_path), tests_dir).replace(os.sep, "/")
        prefix = "" if here == "." else here + "/"
        for kind, body in re.findall(r"file\((GLOB(?:_RECURSE)?)\s+\w+([^)]*)\)", lists):
            for pattern in body.split():
                if "*" in pattern:
                    matchers.append(glob_regex(prefix + pattern, kind == "GLOB_RECURSE"))
        named |= {prefix + p for p in re.findall(r"[\w./-]+\.cpp", re.sub(r"file\(GLOB[^)]*\)", "", lists))}
    for folder, _, files in os.walk(tests_dir):
        for file_name in sorted(files):
            if not file_name.endswith(".cpp"):
                continue
            path = os.path.relpath(os.path.join(folder, file_name), tests_dir).replace(os.sep, "/")
            built = path in named or any(m.match(path) for m in matchers)
            yield (f"tests/{path} is built", "named by a CMakeLists.txt",
                   "named by a CMakeLists.txt" if built else "in no glob: never built")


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


def man_page_claims(root):
    """(name, want, got) for each command the man page shows: rendered by
    scdoc, it stands whole, on a line of its own, in a literal block (.nf),
    so that man neither wraps nor hyphenates it."""
    source = read(root, "docs/man/orvane-helper-service.8.scd")
    rendered = subprocess.run(["scdoc"], input=source, capture_output=True, text=True)
    yield ("scdoc renders the man page without a complaint", "", rendered.stderr.strip())
    literal, in_block = [], False
    for line in rendered.stdout.splitlines():
        if line.startswith(".nf"):
            in_block = True
        elif line.startswith(".fi"):
            in_block = False
        elif in_block:
            # roff escapes of the rendering: \- a hyphen, \& nothing, \e a backslash.
            literal.append(line.replace("\\-", "-").replace("\\&", "").replace("\\e", "\\").strip())
    commands = [line.strip() for line in source.splitlines()
                if re.match(r"\s*(curl|journalctl|systemctl|ss) ", line)]
    yield ("the man page shows commands", True, bool(commands))
    for command in commands:
        yield (f"the man page shows `{command}` in a literal block", command,
               command if command in literal else "wrapped as text")


def main():
    root = sys.argv[1]
    passed = failed = 0
    try:
        every = (claims, quick_start_claims, test_build_claims, diagram_claims, man_page_claims)
        for name, want, got in [claim for source in every for claim in source(root)]:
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
