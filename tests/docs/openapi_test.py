#!/usr/bin/python3
"""Keeps docs/openapi.yaml true: sends every documented example request to the
real service, over HTTP/1.1 and HTTP/2 (prior knowledge) or as raw HTTP/1 bytes, and
compares each reply with the document: status, the one Content-Type, the body
byte for byte, the date header, and no header beyond those and the framing.
Every documented reply must carry an example that this test can send and fit
its schema, and the start body's schema must agree with the service: the
bodies it accepts fit the schema, the JSON bodies it refuses to decode do not.

Examples that depend on what happened before (a `given` request, or the core
log) run on a service of their own; the rest share one.

usage: openapi_test.py SERVICE_EXECUTABLE OPENAPI_YAML
Closes with "N passed, N failed".
"""
import email.utils
import json
import os
import re
import sys
import time

import jsonschema
import yaml

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_harness import READY_LINE, Service, Workspace, wait_until  # noqa: E402
from http_exchange import http1_request, http2_request, send_raw  # noqa: E402

METHODS = ("get", "put", "post", "delete", "options", "head", "patch", "trace")
PROTOCOLS = ("http1.1", "http2")
FRAMING_HEADERS = {"content-length", "connection"}
IMF_FIXDATE = re.compile(r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|"
                         r"Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT$")
# Faults of the service that this test has found and that are not fixed yet:
# a check whose name matches is reported as KNOWN, not counted as failed.
KNOWN_FAULTS = []


def known_fault(name):
    for pattern, reason in KNOWN_FAULTS:
        if pattern.match(name):
            return reason
    return None




def resolve(document, node):
    while isinstance(node, dict) and "$ref" in node:
        target = document
        for part in node["$ref"].lstrip("#/").split("/"):
            target = target[part]
        node = target
    return node


# --- sending requests --------------------------------------------------------

def request_body(request, workspace):
    if "json" in request:
        text = json.dumps(request["json"], separators=(",", ":"), ensure_ascii=False)
        return workspace.expand(text).encode("utf-8")
    if "body" in request:
        return workspace.expand(request["body"]).encode("utf-8")
    if "body-bytes" in request:
        return b"x" * request["body-bytes"]
    return None


def request_target(request, default_target):
    target = request.get("target", default_target)
    if "target-bytes" in request:
        target += "/" + "a" * (request["target-bytes"] - len(target) - 1)
    return target


def send_http(method, target, request, workspace, protocol):
    headers = dict(request.get("headers", {}))
    body = request_body(request, workspace)
    if "header-bytes" in request:
        headers["X-Fill"] = "f" * request["header-bytes"]
    if protocol == "http1.1":
        return http1_request(method, target, headers, body)
    return http2_request(method, target, headers, body)


def send_head_raw(target, request):
    """HEAD over HTTP/1, read to the close: whatever follows the head is a body."""
    headers = dict(request.get("headers", {}))
    headers.setdefault("Host", "127.0.0.1:47890")
    lines = [f"HEAD {target} HTTP/1.1"] + [f"{n}: {v}" for n, v in headers.items()]
    lines += ["Connection: close", "", ""]
    return send_raw("\r\n".join(lines), keep_body=True)


def send(method, default_target, request, workspace, protocol):
    if "raw" in request:
        raw = workspace.expand(request["raw"])
        return send_raw(raw + raw[-1:] * request.get("raw-fill", 0))
    method = request.get("method", method)
    target = workspace.expand(request_target(request, default_target))
    if method == "HEAD" and protocol == "http1.1":
        # A client stops reading at the end of the head, so it would not see a body.
        return send_head_raw(target, request)
    return send_http(method, target, request, workspace, protocol)


def logs_text(workspace):
    return http1_request("GET", "/logs", {}, None).body.decode("utf-8")


# --- the checks ---------------------------------------------------------------

def check_reply(reply, method, status, content_type, body):
    """What is wrong with the reply, or None."""
    problems = []
    if reply.status != status:
        problems.append(f"status {reply.status}, documented {status}")
    types = reply.values("content-type")
    want_types = [content_type] if content_type is not None else []
    if types != want_types:
        problems.append(f"Content-Type {types}, documented {want_types}")
    want_body = b"" if method == "HEAD" else body
    if reply.body != want_body:
        problems.append(f"body {reply.body!r}, documented {want_body!r}")
    dates = reply.values("date")
    if len(dates) != 1 or not IMF_FIXDATE.match(dates[0]):
        problems.append(f"date header {dates} is not one IMF-fixdate")
    else:
        sent = email.utils.parsedate_to_datetime(dates[0]).timestamp()
        if abs(sent - time.time()) > 300:
            problems.append(f"date header {dates[0]} is not now")
    extra = {n for n, _ in reply.headers} - {"content-type", "date"} - FRAMING_HEADERS
    if extra:
        problems.append(f"undocumented headers {sorted(extra)}")
    if any(v.lower() != "close" for v in reply.values("connection")):
        problems.append(f"connection header {reply.values('connection')}")
    return "; ".join(problems) or None


class Run:
    def __init__(self, executable):
        self.executable = executable
        self.passed = 0
        self.failed = 0
        self.known = 0
        self.workspace = Workspace(executable)
        self.shared = None

    def report(self, name, problem):
        if problem is None:
            self.passed += 1
            print(f"ok     {name}")
        elif known_fault(name):
            self.known += 1
            print(f"KNOWN  {name}: {problem} ({known_fault(name)})")
        else:
            self.failed += 1
            print(f"FAILED {name}: {problem}")

    def shared_service(self):
        if self.shared is None or self.shared.process.poll() is not None:
            self.shared = Service(self.workspace)
        return self.shared

    def check_example(self, name, method, path, status, content_type, example, request):
        protocols = request.get("protocols", PROTOCOLS)
        body = example_value(example)
        fresh = bool(request.get("given")) or (path == "/logs" and method == "GET" and
                                               status == 200)
        default_target = path.replace("{anything}", "other")
        for protocol in protocols:
            label = f"{name} [{protocol}]"
            try:
                if fresh:
                    if self.shared is not None:
                        self.shared.stop()
                        self.shared = None
                    with Service(self.workspace) as service:
                        reply = self.send_on_fresh(method, default_target, request, protocol,
                                                   body)
                else:
                    self.shared_service()
                    reply = send(method, default_target, request, self.workspace, protocol)
                want = self.workspace.expand(body.decode()).encode() if body else body
                problem = check_reply(reply, method.upper() if "raw" not in request
                                      else "RAW", status, content_type, want)
            except Exception as e:  # a failed request is a failed check, not the end
                problem = f"{type(e).__name__}: {e}"
            self.report(label, problem)

    def send_on_fresh(self, method, default_target, request, protocol, want_body):
        for given in request.get("given", []):
            reply = send(given["method"], given.get("target", "/"), given, self.workspace,
                         "http1.1")
            if reply.status != 200:
                raise RuntimeError(f"given request got {reply.status}: {reply.body!r}")
            if given.get("target") == "/start" and reply.body == b"":
                # The core writes its lines after the start has been answered.
                wait_until(lambda: READY_LINE in logs_text(self.workspace), 10,
                           "the core's lines in the log")
        return send(method, default_target, request, self.workspace, protocol)

    def finish(self):
        if self.shared is not None:
            self.shared.stop()
        self.workspace.remove()
        if self.known:
            print(f"{self.known} checks met faults of the service that are known (KNOWN above)")
        print(f"{self.passed} passed, {self.failed} failed")
        return 0 if self.failed == 0 else 1


def resolve_refs(document, node):
    """The node with every $ref replaced by what it names, for the schema checker."""
    if isinstance(node, dict):
        if "$ref" in node:
            return resolve_refs(document, resolve(document, node))
        return {k: resolve_refs(document, v) for k, v in node.items()}
    if isinstance(node, list):
        return [resolve_refs(document, v) for v in node]
    return node


def schema_problem(document, schema, value):
    """Why value does not fit the documented schema (JSON Schema 2020-12), or None."""
    validator = jsonschema.Draft202012Validator(resolve_refs(document, schema))
    error = jsonschema.exceptions.best_match(validator.iter_errors(value))
    return None if error is None else error.message


def check_schemas(run, document):
    """Every documented reply text fits its schema, and the start body schema
    agrees with the service: the bodies it accepts fit it, the JSON bodies it
    cannot decode do not."""
    for path, method, operation in operations(document):
        for status, response in operation["responses"].items():
            response = resolve(document, response)
            for content_type, media in (response.get("content") or {}).items():
                for name, example in (media.get("examples") or {}).items():
                    example = resolve(document, example)
                    run.report(f"schema: {method} {path} {status} {name} reply",
                               schema_problem(document, media["schema"], example["value"]))
        body_media = (operation.get("requestBody") or {}).get("content", {}).get(
            "application/json")
        if not body_media:
            continue
        schema = body_media["schema"]
        for name, example in (body_media.get("examples") or {}).items():
            run.report(f"schema: {method} {path} request body {name}",
                       schema_problem(document, schema, example["value"]))
        for status, response in operation["responses"].items():
            if status not in ("200", "400"):
                continue
            for media in (resolve(document, response).get("content") or {}).values():
                for name, example in (media.get("examples") or {}).items():
                    request = example.get("x-request", {})
                    if "json" in request:
                        body = request["json"]
                    else:
                        try:
                            body = json.loads(request.get("body", ""))
                        except ValueError:
                            continue  # not JSON at all: no schema to agree with
                    problem = schema_problem(document, schema, body)
                    label = f"schema: {method} {path} {status} {name} request body"
                    if status == "200":
                        run.report(label, problem)
                    else:
                        run.report(label, None if problem else "fits the schema, yet the "
                                   "service rejects it")


def example_value(example):
    value = example.get("value", "")
    return value.encode("utf-8") if isinstance(value, str) else json.dumps(value).encode()


def operations(document):
    for path, item in document["paths"].items():
        item = resolve(document, item)
        for method in METHODS:
            if method in item:
                yield path, method.upper(), item[method]


def main():
    executable, description_path = sys.argv[1], sys.argv[2]
    with open(description_path, encoding="utf-8") as f:
        document = yaml.safe_load(f)
    if not str(document.get("openapi", "")).startswith("3.1"):
        print("FAILED the document is not OpenAPI 3.1\n0 passed, 1 failed")
        return 1
    run = Run(executable)
    try:
        check_schemas(run, document)
        for path, method, operation in operations(document):
            for status, response in operation["responses"].items():
                response = resolve(document, response)
                name = f"{method} {path} {status}"
                content = response.get("content")
                if not content:
                    request = response.get("x-request")
                    if request is None:
                        run.report(name, "documented without a request that produces it")
                        continue
                    run.check_example(name, method, path, int(status), None, {"value": ""},
                                      request)
                    continue
                for content_type, media in content.items():
                    examples = media.get("examples") or {}
                    if not examples:
                        run.report(f"{name} {content_type}", "documented without an example")
                    for example_name, example in examples.items():
                        example = resolve(document, example)
                        run.check_example(f"{name} {example_name}", method, path, int(status),
                                          content_type, example, example.get("x-request", {}))
            # The documented request bodies themselves are accepted.
            body_content = (operation.get("requestBody") or {}).get("content", {})
            for content_type, media in body_content.items():
                for example_name, example in (media.get("examples") or {}).items():
                    request = {"headers": {"Content-Type": content_type},
                               "json": example["value"]}
                    run.check_example(f"{method} {path} request body {example_name}", method,
                                      path, 200, "text/plain; charset=utf-8", {"value": ""},
                                      request)
    finally:
        status = run.finish()
    return status


if __name__ == "__main__":
    sys.exit(main())
