#!/usr/bin/env python3
"""Builds two revisions of the engine in Release and compares them in the shared speed scenario.

  scripts/compare-renders.py --base 76ecb71 --head HEAD            renders of every mode, bit for bit
  scripts/compare-renders.py --base 76ecb71 --bench 5 --callgrind  and the timing and instruction counts

Each revision is checked out with `git worktree add` into the work folder (build/compare unless
--work says otherwise) and built there in its own Release tree; "--head ." builds this checkout in
build/release instead. The scenario's benchmark and tool (bench/SharedScenarioBench.cpp,
bench/support, bench/tools, bench/CMakeLists.txt) are copied from this checkout into every other
checkout first, so both builds run the same measurement.

Renders: `zuv_scenario render` writes every mode and the default path in a few set-ups; the script
prints, per mode, whether the two builds' renders are identical bit for bit and the largest absolute
difference. Timing: `zuv_bench --benchmark_filter=sharedScenarioRender/...`, one mode at a time in
both builds back to back (ABBA), pinned with taskset; the table gives medians of the rounds. Callgrind:
instructions per block over blocks 21-30 of each mode, exact and repeatable.
"""
import argparse, array, json, os, shutil, statistics, subprocess, sys, tempfile

root = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
overlay = ["bench/SharedScenarioBench.cpp", "bench/support", "bench/tools", "bench/CMakeLists.txt"]
modes = list(range(-1, 10))
modeNames = {-1: "default", 0: "MODERN", 1: "S950", 2: "S1000", 3: "FZ-1", 4: "ASR-10", 5: "S760",
             6: "DSS-1", 7: "EII", 8: "EIII", 9: "CMI"}


def run(cmd, **kw):
    print("+", " ".join(cmd), file=sys.stderr, flush=True)
    return subprocess.run(cmd, check=True, **kw)


def resolve(rev):
    return subprocess.run(["git", "-C", root, "rev-parse", "--verify", rev + "^{commit}"], check=True,
                          capture_output=True, text=True).stdout.strip()


def checkout(rev, work):
    """Source folder and build folder of a revision."""
    if rev == ".":
        return root, os.path.join(root, "build", "release")

    sha = resolve(rev)
    src = os.path.join(work, sha[:12])

    if not os.path.isdir(src):
        run(["git", "-C", root, "worktree", "add", "--detach", src, sha])

    for item in overlay:
        source, target = os.path.join(root, item), os.path.join(src, item)
        if os.path.isdir(source):
            shutil.copytree(source, target, dirs_exist_ok=True)
        else:
            shutil.copy2(source, target)

    return src, os.path.join(src, "build", "release")


def build(src, tree, jobs):
    if not os.path.isfile(os.path.join(tree, "CMakeCache.txt")):
        run(["cmake", "-S", src, "-B", tree, "-DCMAKE_BUILD_TYPE=Release", "-DZUV_BUILD_TESTS=OFF",
             "-DCMAKE_C_COMPILER_LAUNCHER=ccache", "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"], stdout=subprocess.DEVNULL)
    run(["taskset", "-c", "0-5", "nice", "cmake", "--build", tree, "--target", "zuv_bench", "zuv_scenario",
         "-j", str(jobs)], stdout=subprocess.DEVNULL)
    return os.path.join(tree, "bench", "zuv_bench"), os.path.join(tree, "bench", "zuv_scenario")


def compareRenders(tools, out):
    folders = []
    for name, (_, scenario) in tools.items():
        folder = os.path.join(out, name)
        shutil.rmtree(folder, ignore_errors=True)
        run(["taskset", "-c", "0-5", scenario, "render", folder])
        folders.append(folder)

    files = sorted(os.listdir(folders[0]))
    worst = {}
    print("\nrenders (set-up, mode): identical / largest absolute difference")
    for f in files:
        a, b = array.array("f"), array.array("f")
        with open(os.path.join(folders[0], f), "rb") as x:
            a.frombytes(x.read())
        with open(os.path.join(folders[1], f), "rb") as x:
            b.frombytes(x.read())
        same = a.tobytes() == b.tobytes()
        diff = float("inf") if len(a) != len(b) else max((abs(p - q) for p, q in zip(a, b)), default=0.0)
        mode = int(f.split("-mode")[1].split(".")[0])
        worst[mode] = max(worst.get(mode, 0.0), diff)
        print(f"  {f:28s} {'bit for bit' if same else 'DIFFERENT':12s} {diff:.3g}")
    print("\nlargest absolute difference per mode over every set-up:")
    for m in modes:
        print(f"  {modeNames[m]:8s} {worst.get(m, float('nan')):.3g}")
    return all(v == 0.0 for v in worst.values())


def bench(tools, rounds, core, keys):
    """Each benchmark runs in both builds back to back, in turns (ABBA), so the two runs of one
    mode meet the same load on a shared machine."""
    results = {name: {} for name in tools}
    names = list(tools)
    for r in range(rounds):
        for i, key in enumerate(keys):
            order = names if (r + i) % 2 == 0 else names[::-1]
            for name in order:
                with tempfile.NamedTemporaryFile(suffix=".json") as out:
                    run(["taskset", "-c", str(core), tools[name][0], "--benchmark_filter=^" + key + "/",
                         "--benchmark_out_format=json", "--benchmark_out=" + out.name], stdout=subprocess.DEVNULL)
                    for b in json.load(open(out.name))["benchmarks"]:
                        results[name].setdefault(key, []).append(b["rtf"])
    return results


def callgrind(tools, core, voiceCounts, modeList):
    counts = {name: {} for name in tools}
    for name, (_, scenario) in tools.items():
        for voices in voiceCounts:
            for m in modeList:
                with tempfile.NamedTemporaryFile(suffix=".out") as out:
                    run(["taskset", "-c", str(core), "valgrind", "--tool=callgrind", "--collect-atstart=no",
                         "--toggle-collect=*measuredBlocks*", "--callgrind-out-file=" + out.name, scenario, "count",
                         str(m), str(voices)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    total = next(int(l.split()[1]) for l in open(out.name) if l.startswith(("totals:", "summary:")))
                    counts[name][f"sharedScenarioRender/mode:{m}/voices:{voices}"] = total / 10.0
    return counts


def table(names, rtf, instr, voiceCounts, modeList):
    a, b = names
    print(f"\n| mode | voices | {a} rtf | {b} rtf | change | {b} / default | {a} Minstr/block | {b} Minstr/block | change |")
    print("|---|---|---|---|---|---|---|---|---|")
    for voices in voiceCounts:
        for m in modeList:
            key = f"sharedScenarioRender/mode:{m}/voices:{voices}"
            cells = []
            if rtf:
                ra, rb = (statistics.median(rtf[n].get(key, [float("nan")])) for n in names)
                rd = statistics.median(rtf[b].get(f"sharedScenarioRender/mode:-1/voices:{voices}", [float("nan")]))
                cells += [f"{ra:.3f}", f"{rb:.3f}", f"{100 * (rb / ra - 1):+.1f}%", f"{rb / rd:.2f}x"]
            else:
                cells += ["", "", "", ""]
            if instr:
                ia, ib = instr[a].get(key), instr[b].get(key)
                cells += [f"{ia / 1e6:.2f}", f"{ib / 1e6:.2f}", f"{100 * (ib / ia - 1):+.1f}%"] if ia and ib else ["", "", ""]
            else:
                cells += ["", "", ""]
            print(f"| {modeNames[m]} | {voices} | " + " | ".join(cells) + " |")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--base", default="main", help="revision before (default main)")
    ap.add_argument("--head", default="HEAD", help="revision after, or . for this checkout as it is (default HEAD)")
    ap.add_argument("--work", default=os.path.join(root, "build", "compare"), help="where checkouts and outputs go")
    ap.add_argument("--binaries", nargs=2, metavar=("BEFORE_DIR", "AFTER_DIR"),
                    help="compare builds made already (folders holding zuv_bench and zuv_scenario) instead of building")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--no-renders", action="store_true", help="skip the render comparison")
    ap.add_argument("--bench", type=int, default=0, metavar="ROUNDS", help="interleaved timing rounds (0: none)")
    ap.add_argument("--bench-core", type=int, default=7)
    ap.add_argument("--callgrind", action="store_true", help="instruction counts per block")
    ap.add_argument("--callgrind-core", type=int, default=6)
    ap.add_argument("--voices", default="32,128")
    ap.add_argument("--modes", default="all", help="comma-separated modes for timing and callgrind (-1: default path)")
    args = ap.parse_args()

    os.makedirs(args.work, exist_ok=True)
    voiceCounts = [int(v) for v in args.voices.split(",")]
    modeList = modes if args.modes == "all" else [int(m) for m in args.modes.split(",")]
    names = ["before", "after"]
    tools = {}
    for i, (name, rev) in enumerate(zip(names, [args.base, args.head])):
        if args.binaries:
            tools[name] = (os.path.join(args.binaries[i], "zuv_bench"), os.path.join(args.binaries[i], "zuv_scenario"))
        else:
            src, tree = checkout(rev, args.work)
            tools[name] = build(src, tree, args.jobs)

    identical = True
    if not args.no_renders:
        identical = compareRenders(tools, os.path.join(args.work, "renders"))

    rtf = instr = None
    if args.bench:
        keys = [f"sharedScenarioRender/mode:{m}/voices:{v}" for v in voiceCounts for m in sorted(set(modeList) | {-1})]
        rtf = bench(tools, args.bench, args.bench_core, keys)
    if args.callgrind:
        instr = callgrind(tools, args.callgrind_core, voiceCounts, modeList)
    if rtf or instr:
        print(f"\nbefore {args.base}, after {args.head}; rtf: CPU seconds per second of audio, median of {args.bench} rounds"
              f" on core {args.bench_core}; Minstr/block: callgrind, blocks 21-30")
        table(names, rtf, instr, voiceCounts, modeList)

    return 0 if identical else 1


if __name__ == "__main__":
    sys.exit(main())
