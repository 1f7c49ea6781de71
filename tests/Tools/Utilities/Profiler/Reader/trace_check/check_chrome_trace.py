#!/usr/bin/python3
"""Turns the detailed fixture log into a Chrome trace with the viewer and
checks it with Python's json parser and, when given, the DevTools trace
engine: every node of both graphs is on one continuous timeline."""
import argparse
import json
import os
import subprocess
import sys
import tempfile

# name, thread, start, duration: the nodes of graph "first" then "second".
EXPECTED = [
    ("Wait", "Foreground", 0, 20), ("prefetch", "Background", 0, 10),
    ("conv", "Foreground", 20, 100), ("dma_in, dma_w", "Background", 20, 50),
    ("pool", "Foreground", 120, 40), ("dma_in, dma_w", "Background", 120, 20),
    ("Wait", "Foreground", 160, 10), ("prefetch", "Background", 160, 5),
    ("fc", "Foreground", 170, 50), ("dma_in, dma_w", "Background", 170, 25),
]


def make_trace(args, work):
    subprocess.run([args.fixture_writer, work], check=True)
    trace = os.path.join(work, "trace.json")
    subprocess.run([args.viewer, "--reader", args.reader, "--input_log",
                    os.path.join(work, "detailed-run.log"), "--output", trace],
                   check=True, stdout=subprocess.DEVNULL)
    return trace


def check_json(trace):
    with open(trace, encoding="utf-8") as f:
        document = json.load(f)
    seen = [(e["name"], e["tid"], e["ts"], e["dur"]) for e in document["traceEvents"]]
    if seen != EXPECTED:
        sys.exit(f"json: unexpected events {seen}")
    foreground = [e for e in EXPECTED if e[1] == "Foreground"]
    for before, after in zip(foreground, foreground[1:]):
        if before[2] + before[3] != after[2]:
            sys.exit(f"json: timeline gap between {before} and {after}")
    print(f"json: {len(seen)} events on a continuous timeline")


def check_engine(trace, engine_dir, script):
    out = subprocess.run(["node", script, engine_dir, trace], check=True,
                         capture_output=True, text=True).stdout
    threads = {t["tid"]: [tuple(e) for e in t["events"]] for t in json.loads(out)}
    for tid in ("Foreground", "Background"):
        want = [(n, ts, d) for n, t, ts, d in EXPECTED if t == tid]
        if threads.get(tid) != want:
            sys.exit(f"trace engine: thread {tid} holds {threads.get(tid)}, expected {want}")
    print(f"trace engine: {sum(len(v) for v in threads.values())} events on threads {sorted(threads)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--viewer", required=True)
    parser.add_argument("--reader", required=True)
    parser.add_argument("--fixture-writer", required=True)
    parser.add_argument("--trace-engine", help="directory of the @paulirish/trace_engine package")
    args = parser.parse_args()
    if args.trace_engine and not os.path.isfile(os.path.join(args.trace_engine, "analyze-trace.mjs")):
        print(f"SKIPPED: the DevTools trace engine is not installed in {args.trace_engine} "
              "(scripts/test.sh installs it with npm)")
        return
    with tempfile.TemporaryDirectory() as work:
        trace = make_trace(args, work)
        check_json(trace)
        if args.trace_engine:
            script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_trace_engine.mjs")
            check_engine(trace, args.trace_engine, script)


if __name__ == "__main__":
    main()
