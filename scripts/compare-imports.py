#!/usr/bin/env python3
"""Builds two revisions in Release and compares what every file of the shared data plays in each.

  scripts/compare-imports.py --base 72da370 --head .     this checkout against 72da370
  scripts/compare-imports.py --binaries OLD/zuv_import_render NEW/zuv_import_render

`zuv_import_render` (bench/tools/ImportRenderTool.cpp) loads every file of the data folder through
`loadSample`, and every program of its disk and MDX images through the disk-program load, each into
a fresh processor, plays the same notes and writes the render and a text of the load's result
(status text, preset name, the loaded zones). The script prints, per case, whether the two builds
agree bit for bit (render) and word for word (text), with the largest absolute difference of the
render, and exits non-zero on any difference or a case only one build has.

Each revision other than "." is checked out with `git worktree add` into the work folder
(build/compare unless --work says otherwise) and built there in its own Release tree; "--head ."
builds this checkout in build/release. The tool is copied from this checkout into every other
checkout, and its target added to that checkout's bench/CMakeLists.txt when missing, so both builds
run the same tool. It uses only the processor's public operations, so it builds in both.
"""
import argparse, array, difflib, importlib.util, math, os, shutil, subprocess, sys

root = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
tool = "bench/tools/ImportRenderTool.cpp"
target = "zuv_import_render"
cores = "0-4"
targetBlock = """
# Renders of every file of a data folder through the loads, for comparing builds of the import path
# (scripts/compare-imports.py).
add_executable(zuv_import_render tools/ImportRenderTool.cpp)
target_include_directories(zuv_import_render PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(zuv_import_render PRIVATE zuv_core)
"""


# The checkouts work as in compare-renders.py, with the tool as the only file copied over.
renders = importlib.util.module_from_spec(importlib.util.spec_from_file_location(
    "compareRenders", os.path.join(root, "scripts", "compare-renders.py")))
renders.__spec__.loader.exec_module(renders)
renders.overlay = [tool]


def checkout(rev, work):
    """Source folder and build folder of a revision, the tool's target added where it is missing."""
    src, tree = renders.checkout(rev, work)
    cmakeLists = os.path.join(src, "bench", "CMakeLists.txt")
    with open(cmakeLists) as f:
        text = f.read()
    if target not in text:
        with open(cmakeLists, "a") as f:
            f.write(targetBlock)
    return src, tree


def quietly(cmd, log):
    """Runs cmd with its output in `log`, shown only when it fails."""
    print("+", " ".join(cmd), file=sys.stderr, flush=True)
    with open(log, "w") as out:
        if subprocess.run(cmd, stdout=out, stderr=subprocess.STDOUT).returncode != 0:
            with open(log) as f:
                sys.stderr.write("".join(f.readlines()[-40:]))
            raise SystemExit(f"failed, see {log}")


def build(src, tree, jobs):
    os.makedirs(tree, exist_ok=True)
    log = os.path.join(tree, "compare-imports-build.log")
    if not os.path.isfile(os.path.join(tree, "CMakeCache.txt")):
        quietly(["cmake", "-S", src, "-B", tree, "-DCMAKE_BUILD_TYPE=Release", "-DZUV_BUILD_TESTS=OFF",
                 "-DZUV_BUILD_BENCHMARKS=ON", "-DCMAKE_C_COMPILER_LAUNCHER=ccache",
                 "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"], log)
    quietly(["taskset", "-c", cores, "nice", "cmake", "--build", tree, "--target", target, "-j", str(jobs)], log)
    return os.path.join(tree, "bench", target)


def render(binary, data, out, scratch):
    # Both runs use the same scratch folder, so paths inside messages agree.
    for folder in (out, scratch):
        shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    quietly(["taskset", "-c", cores, binary, data, out, scratch], out + ".log")
    shutil.rmtree(scratch, ignore_errors=True)


def cases(folder):
    return {os.path.splitext(f)[0] for f in os.listdir(folder) if f.endswith((".f32", ".txt"))}


def floats(path):
    samples = array.array("f")
    if os.path.isfile(path):
        with open(path, "rb") as f:
            samples.frombytes(f.read())
    return samples


def text(path):
    if not os.path.isfile(path):
        return None
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def largestDifference(a, b):
    if len(a) != len(b):
        return math.inf
    worst = 0.0
    for p, q in zip(a, b):
        if p != q:
            d = abs(p - q)
            worst = max(worst, d if d == d else math.inf)  # NaN on one side counts as unbounded
    return worst


def compare(before, after):
    names = sorted(cases(before) | cases(after))
    width = max((len(n) for n in names), default=10)
    different = 0
    print(f"\n{len(names)} cases: render bit for bit / text (status, preset name, zones) word for word")

    for name in names:
        a, b = floats(os.path.join(before, name + ".f32")), floats(os.path.join(after, name + ".f32"))
        ta, tb = text(os.path.join(before, name + ".txt")), text(os.path.join(after, name + ".txt"))
        notes = []

        if ta is None or tb is None:
            notes.append("only in " + ("after" if ta is None else "before"))
        renderSame = a.tobytes() == b.tobytes()
        textSame = ta == tb
        diff = 0.0 if renderSame else largestDifference(a, b)
        peak = max((abs(v) for v in b), default=0.0)

        if renderSame and textSame and not notes:
            print(f"  {name:{width}s}  identical      largest difference 0 (peak {peak:.3g})")
            continue

        different += 1
        if not renderSame:
            notes.append(f"render differs, largest difference {diff:.3g}")
        if not textSame and ta is not None and tb is not None:
            notes.append("text differs")
        print(f"  {name:{width}s}  DIFFERENT      " + "; ".join(notes))
        if not textSame and ta is not None and tb is not None:
            for line in list(difflib.unified_diff(ta.splitlines(), tb.splitlines(), "before", "after", lineterm=""))[2:22]:
                print("      " + line)

    print(f"\n{len(names) - different} identical, {different} different")
    return different == 0 and len(names) > 0


def defaultData():
    beside = os.path.normpath(os.path.join(root, "..", "shared", "data"))
    return beside if os.path.isdir(beside) else "/work/shared/data"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--base", default="main", help="revision before (default main)")
    ap.add_argument("--head", default=".", help="revision after, or . for this checkout as it is (default .)")
    ap.add_argument("--data", default=defaultData(), help="the data folder (default ../shared/data)")
    ap.add_argument("--work", default=os.path.join(root, "build", "compare"), help="where checkouts and outputs go")
    ap.add_argument("--binaries", nargs=2, metavar=("BEFORE", "AFTER"),
                    help="compare two zuv_import_render builds made already instead of building")
    ap.add_argument("--jobs", type=int, default=3)
    args = ap.parse_args()

    os.makedirs(args.work, exist_ok=True)
    out = os.path.join(args.work, "imports")
    scratch = os.path.join(args.work, "import-scratch")
    folders = []

    for i, (name, rev) in enumerate(zip(["before", "after"], [args.base, args.head])):
        binary = os.path.abspath(args.binaries[i]) if args.binaries else build(*checkout(rev, args.work), args.jobs)
        folder = os.path.join(out, name)
        render(binary, os.path.abspath(args.data), folder, scratch)
        folders.append(folder)

    print(f"before {args.base}, after {args.head}, data {os.path.abspath(args.data)}")
    return 0 if compare(*folders) else 1


if __name__ == "__main__":
    sys.exit(main())
