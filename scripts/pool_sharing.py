#!/usr/bin/env python3
"""MobileNet-v2 latency of the CPU backend on its own pool and on the system
pthreadpool (preloaded), in the same run: alone, as P processes on C
processors (taskset), and beside busy loops.

  scripts/pool_sharing.py lone  [--rounds 5] [--cpus 8]
  scripts/pool_sharing.py share --procs 8 --cpus 8 [--busy 0] [--rounds 2]

Runs build/release/bin/bench_pool_sharing (scripts/bench.sh builds the
same in build/bench; --bench picks the binary). Each process reports the
median of its inferences; a row reports the median and worst of those, the
fair share (P x pool threads / C x the lone median on the same processors)
and whether every process's outputs were byte-identical across pools.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SYSTEM_POOL = "/usr/lib/x86_64-linux-gnu/libpthreadpool.so.0"
POOLS = ("own", "system")
# The CPU graph's pool: 4 threads, fewer on fewer processors.
GRAPH_POOL_THREADS = 4


def cpu_list(count):
    return "0-%d" % (count - 1)


def start(bench, pool, model, inferences, cpus):
    env = dict(os.environ, UME_POOL_BENCH_MODEL=model, UME_POOL_BENCH_INFERENCES=str(inferences))
    env.pop("LD_PRELOAD", None)
    if pool == "system":
        env["LD_PRELOAD"] = SYSTEM_POOL
    cmd = ["taskset", "-c", cpu_list(cpus), bench, "--benchmark_format=json"]
    return subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)


def finish(proc, pool, timeout):
    out, _ = proc.communicate(timeout=timeout)
    counters = json.loads(out)["benchmarks"][0]
    if "error_message" in counters:
        raise RuntimeError(counters["error_message"])
    if counters["own_pool"] != (1.0 if pool == "own" else 0.0):
        raise RuntimeError("asked for the %s pool, the process bound the other" % pool)
    return counters


def run_processes(bench, pool, model, inferences, procs, cpus, timeout):
    started = [start(bench, pool, model, inferences, cpus) for _ in range(procs)]
    return [finish(p, pool, timeout) for p in started]


def busy_loops(per_cpu, cpus):
    loops = []
    for cpu in range(cpus):
        for _ in range(per_cpu):
            loops.append(subprocess.Popen(["taskset", "-c", str(cpu), "sh", "-c", "while :; do :; done"]))
    return loops


def stop(loops):
    for loop in loops:
        loop.kill()
    for loop in loops:
        loop.wait()


def lone(args):
    models = args.models.split(",")
    print("lone, %d CPUs, %d rounds, own and system pool alternating" % (args.cpus, args.rounds))
    print("%-30s %10s %10s %8s %s" % ("model", "own ms", "system ms", "ratio", "same outputs"))
    for model in models:
        medians = {pool: [] for pool in POOLS}
        ratios = []
        digests = set()
        for _ in range(args.rounds):
            round_ms = {}
            for pool in POOLS:
                result = run_processes(args.bench, pool, model, args.inferences, 1, args.cpus, args.timeout)[0]
                round_ms[pool] = result["median_ms"]
                medians[pool].append(result["median_ms"])
                digests.add(result["digest"])
            ratios.append(round_ms["own"] / round_ms["system"])
        print("%-30s %10.2f %10.2f %8.3f %s" % (model, statistics.median(medians["own"]),
                                                 statistics.median(medians["system"]),
                                                 statistics.median(ratios), len(digests) == 1))


def share(args):
    threads = min(GRAPH_POOL_THREADS, args.cpus)
    print("%d processes on %d CPUs, %d busy loops per CPU, %s, %d rounds" %
          (args.procs, args.cpus, args.busy, args.model, args.rounds))
    print("%-7s %9s %12s %12s %12s %12s %s" % ("pool", "lone ms", "median ms", "worst proc", "worst inf",
                                              "fair share", "same outputs"))
    digests = set()
    rows = {pool: [] for pool in POOLS}
    for _ in range(args.rounds):
        for pool in POOLS:
            alone = run_processes(args.bench, pool, args.model, args.inferences, 1, args.cpus, args.timeout)[0]
            loops = busy_loops(args.busy, args.cpus)
            try:
                results = run_processes(args.bench, pool, args.model, args.shared_inferences, args.procs,
                                        args.cpus, args.timeout)
            finally:
                stop(loops)
            digests.update(r["digest"] for r in results)
            digests.add(alone["digest"])
            medians = [r["median_ms"] for r in results]
            # Busy loops count as processes wanting the processors.
            contenders = args.procs * threads + args.busy * args.cpus
            fair = max(1.0, contenders / args.cpus) * alone["median_ms"]
            rows[pool].append((alone["median_ms"], statistics.median(medians), max(medians),
                               max(r["worst_ms"] for r in results), fair))
    for pool in POOLS:
        for row in rows[pool]:
            print("%-7s %9.2f %12.2f %12.2f %12.2f %12.2f %s" % ((pool,) + row + (len(digests) == 1,)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=("lone", "share"))
    parser.add_argument("--bench", default=os.path.join(ROOT, "build/release/bin/bench_pool_sharing"))
    parser.add_argument("--cpus", type=int, default=os.cpu_count())
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--inferences", type=int, default=60, help="per process, alone")
    parser.add_argument("--shared-inferences", type=int, default=20, help="per process, shared")
    parser.add_argument("--procs", type=int, default=2)
    parser.add_argument("--busy", type=int, default=0, help="busy loops per CPU")
    parser.add_argument("--model", default="mobilenet_v2_1.0_224_float")
    parser.add_argument("--models", default="mobilenet_v2_1.0_224_float,mobilenet_v2_1.0_224_uint8,"
                        "mobilenet_v2_0.35_96_float,mobilenet_v2_0.35_96_uint8")
    parser.add_argument("--timeout", type=int, default=600, help="seconds per process")
    args = parser.parse_args()
    if not os.path.exists(args.bench):
        sys.exit("no %s: build it with scripts/bench.sh or build/release" % args.bench)
    (lone if args.mode == "lone" else share)(args)


if __name__ == "__main__":
    main()
