#!/usr/bin/python3
"""ume-net-run with profiling on the DSP backend (simulated signal processor),
end to end: the run, its profiling log through both readers, and the Chrome
trace loaded by Python's json parser and, when given, the DevTools trace
engine.

The DSP backend reports its node times as sub-events of the accelerator's
execute time, beside the miscellaneous accelerator time, and without the
wait, overlap and resource parts a timeline is drawn from. So the
accelerator reader lists every node of every execute, while the Chrome-trace
reader refuses a detailed log and turns a basic one into a trace without
timeline events."""
import argparse
import csv
import json
import os
import subprocess
import sys
import tempfile

READER_CHECKS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Tools", "Utilities",
                             "Profiler", "Reader", "trace_check")
sys.path.insert(0, READER_CHECKS)
from check_chrome_trace import engine_threads  # noqa: E402

EXECUTES = 2
NODE_EVENT = "(us)"  # the DSP backend names a node time "<node>:OpId_<id> (us)"


def run(args, what):
    result = subprocess.run(args, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{what} failed with {result.returncode}:\n{result.stdout}\n{result.stderr}")
    return result.stdout


def run_dsp(args, work, level):
    inputs = os.path.join(work, "inputs.txt")
    with open(inputs, "w", encoding="utf-8") as f:
        f.write(args.sample + "\n")
    log = os.path.join(work, f"{level}.log")
    out = run([args.netrun, "--backend", args.backend, "--model", args.model, "--input_list", inputs,
               "--output_dir", os.path.join(work, level), "--num_inferences", str(EXECUTES),
               "--profiling_level", level, "--profiling_log", log], f"ume-net-run --profiling_level {level}")
    return out, log


def check_runner_table(out, node_names):
    """The per-node table names every op of the model; the nodes took time."""
    if f"per-node times over {EXECUTES} inferences (microseconds)" not in out:
        sys.exit(f"runner: no per-node table:\n{out}")
    rows = [line.split() for line in out.splitlines() if ":OpId_" in line]
    names = [row[0].split(":OpId_")[0] for row in rows]
    if names != node_names:
        sys.exit(f"runner: table rows {names}, expected the model's ops {node_names}")
    if sum(int(row[2]) for row in rows) == 0:
        sys.exit("runner: every node time is 0")
    print(f"runner: per-node table of {len(rows)} ops")


def check_accelerator_reader(args, work, log, node_count):
    report = os.path.join(work, "report.csv")
    out = run([args.viewer, "--reader", args.mox_reader, "--input_log", log, "--output", report],
              "the accelerator reader")
    for line in ("Printing All Data Received From Back End", f"Execute Stat {EXECUTES}",
                 "Accelerator (execute) time : "):
        if line not in out:
            sys.exit(f"accelerator reader: the console lacks {line!r}")
    with open(report, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    nodes = [r for r in rows[4:] if r[1] == "EXECUTE" and r[5] == "SUB-EVENT" and r[6].endswith(NODE_EVENT)]
    if len(nodes) != EXECUTES * node_count:
        sys.exit(f"accelerator reader: {len(nodes)} node rows, expected {EXECUTES} x {node_count}")
    if not any(r[1] == "EXECUTE" and r[4] == "BACKEND" and r[6] == "UME (execute) time" for r in rows):
        sys.exit("accelerator reader: no backend execute row")
    print(f"accelerator reader: {len(nodes)} node rows in the CSV")


def check_chrome_reader(args, work, detailed_log, basic_log, engine_script):
    refused = os.path.join(work, "detailed.json")
    result = subprocess.run([args.viewer, "--reader", args.chrome_reader, "--input_log", detailed_log,
                             "--output", refused], capture_output=True, text=True)
    if result.returncode == 0 or os.path.exists(refused):
        sys.exit("chrome reader: a detailed DSP log was drawn, though its execute event holds more than nodes")
    trace = os.path.join(work, "basic.json")
    out = run([args.viewer, "--reader", args.chrome_reader, "--input_log", basic_log, "--output", trace],
              "the chrome reader on the basic log")
    for line in ("Execute Stats (Average):", "    Backend (UME (execute) time): ",
                 "    Backend (Accelerator (execute) time): "):
        if line not in out:
            sys.exit(f"chrome reader: the console lacks {line!r}")
    with open(trace, encoding="utf-8") as f:
        document = json.load(f)
    if document != {"traceEvents": []}:
        sys.exit(f"chrome reader: a DSP log gave timeline events: {document}")
    print("json: the detailed log is refused; the basic log's trace parses and holds no timeline event")
    if args.trace_engine:
        threads = engine_threads(trace, args.trace_engine, engine_script)
        if any(threads.values()):
            sys.exit(f"trace engine: unexpected events {threads}")
        print("trace engine: the DSP run's trace loads with no event")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--netrun", required=True)
    parser.add_argument("--backend", required=True, help="libUmeDsp.so")
    parser.add_argument("--model", required=True)
    parser.add_argument("--manifest", required=True, help="the model's JSON manifest")
    parser.add_argument("--sample", required=True)
    parser.add_argument("--viewer", required=True)
    parser.add_argument("--chrome-reader", required=True)
    parser.add_argument("--mox-reader", required=True)
    parser.add_argument("--trace-engine", help="directory of the @paulirish/trace_engine package")
    args = parser.parse_args()
    if args.trace_engine and not os.path.isfile(os.path.join(args.trace_engine, "analyze-trace.mjs")):
        print(f"SKIPPED: the DevTools trace engine is not installed in {args.trace_engine} "
              "(scripts/test.sh installs it with npm)")
        return
    with open(args.manifest, encoding="utf-8") as f:
        node_names = [op["name"] for op in json.load(f)["graphs"][0]["operations"]]
    engine_script = os.path.join(READER_CHECKS, "check_trace_engine.mjs")
    with tempfile.TemporaryDirectory() as work:
        detailed_out, detailed_log = run_dsp(args, work, "detailed")
        check_runner_table(detailed_out, node_names)
        check_accelerator_reader(args, work, detailed_log, len(node_names))
        _, basic_log = run_dsp(args, work, "basic")
        check_chrome_reader(args, work, detailed_log, basic_log, engine_script)


if __name__ == "__main__":
    main()
