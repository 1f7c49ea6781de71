#!/usr/bin/python3
"""Turns the detailed fixture log into a Chrome trace with the viewer and
checks it with Python's json parser and, when given, the DevTools trace
engine: every node of both graphs is on one continuous timeline.

With --netrun, the log comes from ume-net-run on a real network through the
CPU backend instead: its nodes are timed whole, without the wait, overlap and
resource parts a timeline is drawn from, so the trace must load and hold no
event while the console lists the backend's execute and node events."""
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


def engine_threads(trace, engine_dir, script):
    out = subprocess.run(["node", script, engine_dir, trace], check=True,
                         capture_output=True, text=True).stdout
    return {t["tid"]: [tuple(e) for e in t["events"]] for t in json.loads(out)}


def check_engine(trace, engine_dir, script):
    threads = engine_threads(trace, engine_dir, script)
    for tid in ("Foreground", "Background"):
        want = [(n, ts, d) for n, t, ts, d in EXPECTED if t == tid]
        if threads.get(tid) != want:
            sys.exit(f"trace engine: thread {tid} holds {threads.get(tid)}, expected {want}")
    print(f"trace engine: {sum(len(v) for v in threads.values())} events on threads {sorted(threads)}")


def check_netrun(args, work, script):
    netrun, backend, model, sample = args.netrun
    inputs = os.path.join(work, "inputs.txt")
    with open(inputs, "w", encoding="utf-8") as f:
        f.write(sample + "\n")
    log = os.path.join(work, "run.log")
    subprocess.run([netrun, "--backend", backend, "--model", model, "--input_list", inputs,
                    "--output_dir", os.path.join(work, "out"), "--num_inferences", "2",
                    "--profiling_level", "detailed", "--profiling_log", log],
                   check=True, stdout=subprocess.DEVNULL)
    trace = os.path.join(work, "trace.json")
    console = subprocess.run([args.viewer, "--reader", args.reader, "--input_log", log,
                              "--output", trace], check=True, capture_output=True, text=True).stdout
    for line in ("Execute Stats (Average):", "    Backend (GRAPH_EXECUTE): ", "        _conv_0: "):
        if line not in console:
            sys.exit(f"netrun: the console lacks {line!r}")
    with open(trace, encoding="utf-8") as f:
        document = json.load(f)
    if document != {"traceEvents": []}:
        sys.exit(f"netrun: a CPU log gave timeline events: {document}")
    print("json: the real network's trace parses and holds no timeline event")
    if args.trace_engine:
        threads = engine_threads(trace, args.trace_engine, script)
        if any(threads.values()):
            sys.exit(f"trace engine: unexpected events {threads}")
        print("trace engine: the real network's trace loads with no event")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--viewer", required=True)
    parser.add_argument("--reader", required=True)
    parser.add_argument("--fixture-writer")
    parser.add_argument("--netrun", nargs=4, metavar=("NETRUN", "BACKEND", "MODEL", "SAMPLE"),
                        help="check the trace of a real run of ume-net-run instead of the fixture")
    parser.add_argument("--trace-engine", help="directory of the @paulirish/trace_engine package")
    args = parser.parse_args()
    if not args.netrun and not args.fixture_writer:
        parser.error("give --fixture-writer or --netrun")
    if args.trace_engine and not os.path.isfile(os.path.join(args.trace_engine, "analyze-trace.mjs")):
        print(f"SKIPPED: the DevTools trace engine is not installed in {args.trace_engine} "
              "(scripts/test.sh installs it with npm)")
        return
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_trace_engine.mjs")
    with tempfile.TemporaryDirectory() as work:
        if args.netrun:
            check_netrun(args, work, script)
            return
        trace = make_trace(args, work)
        check_json(trace)
        if args.trace_engine:
            check_engine(trace, args.trace_engine, script)


if __name__ == "__main__":
    main()
