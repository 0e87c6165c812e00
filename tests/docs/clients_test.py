#!/usr/bin/python3
"""Runs the client examples of docs/clients.md against the real service and
compares what each prints with the ```text block that follows it.

Each `## ` section gets a service of its own. Within a section the examples run
in order: ```sh blocks with bash (the C++ example, beast-client, on PATH),
```python blocks in one interpreter namespace, so that a later block can use
what an earlier one defined; ```go, ```js and ```csharp blocks are whole
programs, built and run with Debian's Go, Node.js and Mono (scripts/install-deps
installs them). ```powershell blocks are shown, not run: there is no PowerShell
in Debian. After a block that starts the core, the test waits
until the core's lines are in the log, as the page tells clients to.

usage: clients_test.py SERVICE_EXECUTABLE CLIENTS_MD [BEAST_CLIENT_DIR]
Closes with "N passed, N failed".
"""
import contextlib
import io
import os
import re
import subprocess
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_harness import READY_LINE, Service, Workspace, wait_until  # noqa: E402

import http.client  # noqa: E402

FENCE = re.compile(r"^```(\w*)\n(.*?)^```\n", re.S | re.M)
RUNNABLE = {"sh", "python", "go", "js", "csharp"}
# Whole programs: the file each is saved as, then the commands that build and
# run it from its folder.
PROGRAMS = {
    "go": ("main.go", "go run main.go"),
    "js": ("client.mjs", "node client.mjs"),
    "csharp": ("Client.cs", "mcs -nologo -r:System.Net.Http.dll Client.cs && mono Client.exe"),
}


def sections(markdown):
    """(title, [(language, code, expected output or None)]) for each ## section."""
    result = []
    for part in re.split(r"^## ", markdown, flags=re.M)[1:]:
        title = part.splitlines()[0].strip()
        blocks = [(m.group(1), m.group(2)) for m in FENCE.finditer(part)]
        examples = []
        for i, (language, code) in enumerate(blocks):
            if language in RUNNABLE:
                following = blocks[i + 1] if i + 1 < len(blocks) else None
                expected = following[1] if following and following[0] == "text" else None
                examples.append((language, code, expected))
            elif language not in ("text", "powershell"):
                examples.append((language, code, None))
        result.append((title, examples))
    return result


def core_log():
    connection = http.client.HTTPConnection("127.0.0.1", 47890, timeout=10)
    try:
        connection.request("GET", "/logs")
        return connection.getresponse().read().decode("utf-8")
    finally:
        connection.close()


def run_sh(code, env, cwd):
    result = subprocess.run(["bash", "-c", code], capture_output=True, env=env, cwd=cwd,
                            timeout=60)
    return result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


def run_program(language, code, env, folder):
    """Saves a whole program in a folder of its own, builds and runs it."""
    file_name, command = PROGRAMS[language]
    os.makedirs(folder)
    with open(os.path.join(folder, file_name), "w", encoding="utf-8") as f:
        f.write(code)
    env = dict(env)
    # Go keeps its build cache under $HOME, which a test run may lack.
    if not env.get("HOME") and not env.get("GOCACHE"):
        env["GOCACHE"] = os.path.join(folder, "go-cache")
    result = subprocess.run(["bash", "-c", command], capture_output=True, env=env, cwd=folder,
                            timeout=180)
    return result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


def run_python(code, namespace):
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            exec(compile(code, "<clients.md>", "exec"), namespace)
        except Exception:
            traceback.print_exc()
    return out.getvalue(), err.getvalue()


def main():
    executable, markdown_path = sys.argv[1], sys.argv[2]
    client_dir = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[3] else ""
    with open(markdown_path, encoding="utf-8") as f:
        markdown = f.read()
    passed = failed = 0
    programs_run = []
    workspace = Workspace(executable)
    env = dict(os.environ)
    if client_dir:
        env["PATH"] = client_dir + os.pathsep + env["PATH"]
    # Examples meet no proxy, whatever the machine's settings.
    for name in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(name, None)
    try:
        for title, examples in sections(markdown):
            if not examples:
                continue
            if title.startswith("C++") and not client_dir:
                print(f"skip   {title}: the examples were not built (ORVANE_BUILD_EXAMPLES)")
                continue
            with Service(workspace):
                namespace = {"__name__": "clients_md"}
                for number, (language, code, expected) in enumerate(examples, 1):
                    name = f"{title}, example {number} ({language})"
                    if language not in RUNNABLE:
                        failed += 1
                        print(f"FAILED {name}: a block in {language}, which this test cannot run")
                        continue
                    code = workspace.expand(code)
                    if language == "sh":
                        out, err = run_sh(code, env, workspace.state_dir)
                    elif language in PROGRAMS:
                        folder = os.path.join(workspace.root, f"program-{len(programs_run)}")
                        programs_run.append(folder)
                        out, err = run_program(language, code, env, folder)
                    else:
                        out, err = run_python(code, namespace)
                    if re.search(r"\bstart\b", code):
                        with contextlib.suppress(TimeoutError):
                            wait_until(lambda: READY_LINE in core_log(), 10,
                                       "the core's lines in the log")
                    want = workspace.expand(expected) if expected is not None else None
                    if want is None:
                        problem = "no ```text block with its output follows it"
                    elif out != want:
                        problem = f"printed {out!r}, the page shows {want!r}; stderr: {err!r}"
                    else:
                        problem = None
                    if problem:
                        failed += 1
                        print(f"FAILED {name}: {problem}")
                    else:
                        passed += 1
                        print(f"ok     {name}")
    finally:
        workspace.remove()
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
