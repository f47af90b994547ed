#!/usr/bin/env python3
"""Runs the benchmarks side by side and prints ratios; scripts/bench calls it.

    run_bench.py --bench-dir BUILD/bench --work DIR [--rounds N]
                 [--entries 10000,100000,1000000] [--pdfs 5000] [--skip-library]
                 [--skip-merge]

Every contender of a comparison runs once per round, in turn, on the same
data, so that a change in the machine's load falls on all of them alike; the
figure is the median of the rounds. Wall time comes from the clock around the
child, peak memory from the child's own resource usage (the maximum resident
set size, as `/usr/bin/time` reports it). Before each timed run the
file system is flushed (sync), so that no run pays for the dirty pages of the
one before; page caches stay warm (the data was just written or read).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ID = "com.quendale.Dravik"
TARGET_ID = "com.brevan.TarvoPDFPro"


def library_folder(home, bundle_id, product):
    return os.path.join(home, "Library", "Containers", bundle_id, "Data", "Library",
                        "Application Support", product, "Library")


def timed(argv, env=None):
    """(seconds, peak resident KiB) of one run; fails loudly on a bad exit.

    The peak comes from /usr/bin/time: the resource usage that Python's own
    wait would read counts the memory of the forked interpreter too.
    """
    os.sync()
    usage_file = os.path.join(os.environ.get("TMPDIR", "/tmp"), "bench-usage-%d" % os.getpid())
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", usage_file] + argv, env=env,
                          stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("benchmark command failed (%d): %s" % (done.returncode, " ".join(argv)))
    with open(usage_file) as f:
        peak = int(f.read().split()[-1])
    os.remove(usage_file)
    return elapsed, peak


def run_rounds(contenders, rounds):
    """contenders: list of (name, prepare, argv, env). Returns name -> (median s, max KiB, runs)."""
    times = {name: [] for name, *_ in contenders}
    peaks = {name: 0 for name, *_ in contenders}
    for r in range(rounds):
        for name, prepare, argv, env in contenders:
            if prepare is not None:
                prepare()
            seconds, peak = timed(argv, env)
            times[name].append(seconds)
            peaks[name] = max(peaks[name], peak)
            print("  round %d  %-28s %8.3f s  %8.1f MiB" % (r + 1, name, seconds, peak / 1024),
                  flush=True)
    return {n: (statistics.median(t), peaks[n], t) for n, t in times.items()}


def remove(path):
    if os.path.lexists(path):
        shutil.rmtree(path)


def bench_library(args, results):
    home = os.path.join(args.work, "home")
    source = library_folder(home, SOURCE_ID, "Dravik")
    target = library_folder(home, TARGET_ID, "Tarvo PDF Pro")
    plain = os.path.join(args.work, "cp-target")
    mirror = os.path.join(args.work, "rsync-target")
    log = os.path.join(args.work, "library-step.log")
    if not os.path.isdir(source):
        print("Generating %d PDFs of 20 KB to 1 MB ..." % args.pdfs, flush=True)
        subprocess.run([sys.executable, os.path.join(HERE, "make_data.py"), "pdfs", source,
                        str(args.pdfs), "20480", "1048576", "1"], check=True)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    env = dict(os.environ, HOME=home)
    step = [os.path.join(args.bench_dir, "bench-library-step"), SOURCE_ID, TARGET_ID, log]

    def no_outputs():
        # Every contender starts from the same state: none of the copies of
        # the runs before it is left. (A copy that follows another's, with
        # the other's pages still cached, was measured up to 1.6x slower.)
        for path in (plain, mirror, target):
            remove(path)
        if os.path.exists(log):
            os.remove(log)

    print("Library step into an empty target (%d rounds)" % args.rounds, flush=True)
    first = run_rounds([
        ("cp -r", no_outputs, ["cp", "-r", source, plain], None),
        ("rsync -a --ignore-existing", no_outputs,
         ["rsync", "-a", "--ignore-existing", source + "/", mirror + "/"], None),
        ("library step", no_outputs, step, env),
        # Like for like: both followed by a flush to the disk (the step by the
        # one a run makes at its end).
        ("cp -r, then sync", no_outputs,
         ["sh", "-c", 'cp -r "$0" "$1" && sync', source, plain], None),
        ("library step, then flush", no_outputs,
         step[:1] + ["--with-closing-flush"] + step[1:], env),
    ], args.rounds)
    # The reruns find every name in place.
    no_outputs()
    subprocess.run(["rsync", "-a", "--ignore-existing", source + "/", mirror + "/"], check=True)
    subprocess.run(step, env=env, check=True)
    print("Library step again, every name already there (%d rounds)" % args.rounds, flush=True)
    again = run_rounds([
        ("rsync rerun", None, ["rsync", "-a", "--ignore-existing", source + "/", mirror + "/"],
         None),
        ("library step rerun", None, step, env),
    ], args.rounds)
    results["library"] = first
    results["library-rerun"] = again
    no_outputs()


def bench_merge(args, results):
    merge = os.path.join(args.bench_dir, "bench-merge")
    for n in args.entries:
        source = os.path.join(args.work, "source-%d.plist" % n)
        target = os.path.join(args.work, "target-%d.plist" % n)
        if not os.path.exists(target):
            print("Generating manifests of %d entries ..." % n, flush=True)
            subprocess.run([sys.executable, os.path.join(HERE, "make_data.py"), "manifests",
                            source, target, str(n), "1"], check=True)
        ours = os.path.join(args.work, "merged-ours.plist")
        theirs = os.path.join(args.work, "merged-plistlib.plist")
        log = os.path.join(args.work, "merge.log")

        def reset(copy):
            def prepare():
                shutil.copyfile(target, copy)
                if os.path.exists(log):
                    os.remove(log)
            return prepare

        rounds = args.rounds if n < 1000000 else max(1, args.rounds_large)
        print("Manifest merge, %d entries each (%d rounds)" % (n, rounds), flush=True)
        results["merge-%d" % n] = run_rounds([
            ("merge %d" % n, reset(ours), [merge, source, ours, log], None),
            ("plistlib %d" % n, reset(theirs),
             [sys.executable, os.path.join(HERE, "plistlib_merge.py"), source, theirs], None),
        ], rounds)
        same = subprocess.run(["cmp", "-s", ours, theirs]).returncode == 0
        results["merge-%d-same" % n] = same
        print("  merged files %s" % ("identical" if same else "DIFFER"), flush=True)
        for path in (ours, theirs, log):
            if os.path.exists(path):
                os.remove(path)


def report(args, results):
    print()
    print("Results (median wall time of the rounds, peak resident memory of any round)")
    verdicts = []

    def row(name, entry):
        median, peak, _ = entry
        print("  %-28s %9.3f s  %9.1f MiB" % (name, median, peak / 1024))

    def check(label, ok, detail):
        verdicts.append(ok)
        print("  %-4s %s: %s" % ("MET" if ok else "MISS", label, detail))

    if "library" in results:
        lib, again = results["library"], results["library-rerun"]
        for name in lib:
            row(name, lib[name])
        for name in again:
            row(name, again[name])
        ratio = lib["library step"][0] / lib["cp -r"][0]
        check("Library step within 1.10x of cp -r", ratio <= 1.10, "%.2fx" % ratio)
        ratio = lib["library step, then flush"][0] / lib["cp -r, then sync"][0]
        print("       Library step then the run's flush / (cp -r, then sync): %.2fx" % ratio)
        ratio = lib["library step"][0] / lib["rsync -a --ignore-existing"][0]
        print("       Library step / rsync into an empty target: %.2fx" % ratio)
        ratio = again["library step rerun"][0] / again["rsync rerun"][0]
        check("rerun no slower than rsync's", ratio <= 1.0, "%.2fx" % ratio)
    per_entry = {}
    for n in args.entries:
        key = "merge-%d" % n
        if key not in results:
            continue
        ours, theirs = results[key]["merge %d" % n], results[key]["plistlib %d" % n]
        row("merge %d" % n, ours)
        row("plistlib %d" % n, theirs)
        speed = theirs[0] / ours[0]
        memory = ours[1] / theirs[1]
        per_entry[n] = ours[0] / n
        print("       %d entries: %.1fx faster than plistlib, %.2f of its peak memory%s" % (
            n, speed, memory, "" if results[key + "-same"] else " (OUTPUTS DIFFER)"))
        if n == 100000:
            check("merge at least 20x faster than plistlib at 100,000", speed >= 20,
                  "%.1fx" % speed)
        check("merge peak memory at most 1/3 of plistlib's at %d" % n, memory <= 1 / 3,
              "%.2f" % memory)
        verdicts.append(results[key + "-same"])
    if 100000 in per_entry and 1000000 in per_entry:
        growth = per_entry[1000000] / per_entry[100000]
        # Linear: the time per entry at a million at most a fifth above that at 100,000.
        check("merge linear from 100,000 to 1,000,000", growth <= 1.2,
              "time per entry x%.2f" % growth)
    print()
    print("All targets met." if all(verdicts) else "Some targets are not met.")
    return 0 if all(verdicts) else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench-dir", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--rounds-large", type=int, default=1,
                        help="rounds for the 1,000,000-entry merge (plistlib takes minutes)")
    parser.add_argument("--entries", default="10000,100000,1000000")
    parser.add_argument("--pdfs", type=int, default=5000)
    parser.add_argument("--skip-library", action="store_true")
    parser.add_argument("--skip-merge", action="store_true")
    args = parser.parse_args()
    args.entries = [int(x) for x in args.entries.split(",") if x]
    os.makedirs(args.work, exist_ok=True)
    results = {}
    if not args.skip_library:
        bench_library(args, results)
    if not args.skip_merge:
        bench_merge(args, results)
    return report(args, results)


if __name__ == "__main__":
    sys.exit(main())
