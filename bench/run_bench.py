#!/usr/bin/env python3
"""Runs the benchmarks side by side and prints ratios; scripts/bench calls it.

    run_bench.py --build-dir BUILD --work DIR [--rounds N] [--rounds-large N]
                 [--entries 10000,100000,1000000] [--pdfs 5000]
                 [--whole-pdfs 5000] [--big-file-gb 3] [--whole-entries 100000]
                 [--whole-large-entries 1000000]
                 [--memory-pdfs 100000] [--import-keys 100000]
                 [--skip-library] [--skip-merge] [--skip-whole] [--skip-cold]
                 [--skip-rerun] [--skip-window] [--skip-whole-merge] [--skip-parse]
                 [--skip-import] [--skip-memory] [--small-pdfs 20000] [--skip-responsiveness]
                 [--attribute-pdfs 2000] [--skip-attributes]

Two kinds of figures. The steps: the Library step alone (bench-library-step)
against cp -r and rsync, and the manifest merge alone (bench-merge) against
Python's plistlib. And what the user runs: the whole `tarvo-migrate` (and the
window's whole run, bench-window-run) on a home made by make-demo-home whose
source Library is filled with generated data, against `cp -r SRC DST && sync`,
a second `rsync -a --ignore-existing`, and plistlib's merge (and the same
run on ten times the entries, against the first); the XML parse in memory
(bench-plist); and the preferences tool's import of many keys, wherever they
sort, against plistlib's update. Besides, the window's responsiveness: the
longest time its GUI thread's event loop does not run during a run (a 10 ms
timer's longest gap) on one large file (cold when the cache can be dropped),
on many small PDFs and with a preferences tool that takes 4 s, each run with
its flush and verification; the time from Migrate to the progress sheet; and
the time from a stop inside the large file (the sheet's Stop, tarvo-migrate's
SIGTERM) to the end of the run.

Every contender of a comparison runs once per round, in turn, on the same
data, so that a change in the machine's load falls on all of them alike; the
figure is the median of the rounds. Wall time comes from the clock around the
child, peak memory from the child's own resource usage (the maximum resident
set size, as `/usr/bin/time` reports it). Before each timed run the file
system is flushed (sync), so that no run pays for the dirty pages of the one
before, and every contender of a first copy starts with none of the copies of
the runs before it. Caches are warm unless the figure says cold: then the page
cache is dropped (/proc/sys/vm/drop_caches) after the flush, before each timed
run.
"""
import argparse
import json
import os
import plistlib
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The step drivers take any identifiers; the Library step needs no bundle.
SOURCE_ID = "com.quendale.Dravik"
TARGET_ID = "com.brevan.TarvoPDFPro"
# What make-demo-home installs: one source and one target edition.
DEMO_SOURCE_ID = "com.quendale.Dravik13.MacAppStore"
DEMO_TARGET_ID = "com.brevan.TarvoPDFPro.retail"
SOURCE_PRODUCT = "Dravik"
TARGET_PRODUCT = "Tarvo PDF Pro"
MANIFEST = "libraryManifest.plist"
DROP_CACHES = "/proc/sys/vm/drop_caches"
GIB = 1024 ** 3

# Targets of the whole-command figures.
WHOLE_OVER_CP = 1.15
RERUN_OVER_RSYNC = 1.0
MERGE_SPEEDUP = 25.0
# The whole merging run's peak resident memory, and how its time grows from
# --whole-entries to --whole-large-entries (ten times as many: linear is 10x).
MERGE_PEAK_MIB = 60.0
MERGE_GROWTH = 11.0
# The XML parse in memory of a 100,000-entry manifest (bench-plist).
PARSE_MB_PER_S = 700.0
# The preferences import is linear: where the new keys sort does not matter.
IMPORT_ORDER_RATIO = 1.5
MERGE_MEMORY_SHARE = 1 / 3
BYTES_PER_ITEM = 1024
# Targets of the window's responsiveness and of a stop.
LONGEST_GAP_MS = 50
SHEET_MS = 300
STOP_MS = 1000
WINDOW_OVER_MIGRATE = 1.02
# How long the slow preferences tool takes, and how far into the large file
# the stops come.
SLOW_TOOL_SECONDS = 4
STOP_AFTER_MS = 200


def container(home, bundle_id):
    return os.path.join(home, "Library", "Containers", bundle_id)


def library_folder(home, bundle_id, product):
    return os.path.join(container(home, bundle_id), "Data", "Library",
                        "Application Support", product, "Library")


def counted(n):
    return "{:,}".format(n)


def drop_caches():
    with open(DROP_CACHES, "w") as f:
        f.write("3\n")


def cold_cache_available():
    """True when the page cache can be dropped here (it is dropped once to find out)."""
    try:
        os.sync()
        drop_caches()
        return True
    except OSError:
        return False


def timed(argv, env=None, cold=False):
    """(seconds, peak resident KiB) of one run; fails loudly on a bad exit.

    The peak comes from /usr/bin/time: the resource usage that Python's own
    wait would read counts the memory of the forked interpreter too. The
    child's standard output goes to /dev/null, its standard error to a file
    that is shown when the run fails.
    """
    scratch = os.environ.get("TMPDIR", "/tmp")
    usage_file = os.path.join(scratch, "bench-usage-%d" % os.getpid())
    errors_file = os.path.join(scratch, "bench-stderr-%d" % os.getpid())
    os.sync()
    if cold:
        drop_caches()
    with open(errors_file, "wb") as errors:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", usage_file] + argv, env=env,
                              stdout=subprocess.DEVNULL, stderr=errors)
        elapsed = time.perf_counter() - start
    if done.returncode != 0:
        with open(errors_file, errors="replace") as f:
            sys.stderr.write(f.read()[-4000:])
        sys.exit("benchmark command failed (%d): %s" % (done.returncode, " ".join(argv)))
    with open(usage_file) as f:
        peak = int(f.read().split()[-1])
    os.remove(usage_file)
    os.remove(errors_file)
    return elapsed, peak


def untimed(argv, env=None):
    """Runs a preparing command quietly; its standard error is shown when it fails."""
    done = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.stderr.write(done.stderr.decode(errors="replace")[-4000:])
        sys.exit("preparing command failed (%d): %s" % (done.returncode, " ".join(argv)))


def run_rounds(contenders, rounds, cold=False):
    """contenders: list of (name, prepare, argv, env[, after]).

    Returns name -> (median s, max KiB, runs). `prepare` runs before each
    timed run, `after` (given the contender's name) after it, both untimed.
    """
    times = {c[0]: [] for c in contenders}
    peaks = {c[0]: 0 for c in contenders}
    for r in range(rounds):
        # Every other round in the opposite order, so that no contender always
        # runs right after the same one (whose writes the disk may still be
        # busy with).
        for name, prepare, argv, env, *rest in (contenders if r % 2 == 0 else contenders[::-1]):
            if prepare is not None:
                prepare()
            seconds, peak = timed(argv, env, cold)
            if rest and rest[0] is not None:
                rest[0](name)
            times[name].append(seconds)
            peaks[name] = max(peaks[name], peak)
            print("  round %d  %-32s %8.3f s  %8.1f MiB" % (r + 1, name, seconds, peak / 1024),
                  flush=True)
    return {n: (statistics.median(t), peaks[n], t) for n, t in times.items()}


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def make_data(*argv):
    subprocess.run([sys.executable, os.path.join(HERE, "make_data.py")] + [str(a) for a in argv],
                   check=True)


def manifests(args, n):
    """The generated (source, target) manifests of n entries each, made once."""
    source = os.path.join(args.work, "source-%d.plist" % n)
    target = os.path.join(args.work, "target-%d.plist" % n)
    if not os.path.exists(target):
        print("Generating manifests of %s entries ..." % counted(n), flush=True)
        make_data("manifests", source, target, n, 1)
    return source, target


# ---------------------------------------------------------------------------
# The steps alone


def bench_library(args, results):
    home = os.path.join(args.work, "home")
    source = library_folder(home, SOURCE_ID, SOURCE_PRODUCT)
    target = library_folder(home, TARGET_ID, TARGET_PRODUCT)
    plain = os.path.join(args.work, "cp-target")
    mirror = os.path.join(args.work, "rsync-target")
    log = os.path.join(args.work, "library-step.log")
    if not os.path.isdir(source):
        print("Generating %s PDFs of 20 KB to 1 MB ..." % counted(args.pdfs), flush=True)
        make_data("pdfs", source, args.pdfs, 20480, 1048576, 1)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    env = dict(os.environ, HOME=home)
    step = [os.path.join(args.bench_dir, "bench-library-step"), SOURCE_ID, TARGET_ID, log]

    def no_outputs():
        # Every contender starts from the same state: none of the copies of
        # the runs before it is left. (A copy that follows another's, with
        # the other's pages still cached, was measured up to 1.6x slower.)
        for path in (plain, mirror, target, log):
            remove(path)

    print("Library step into an empty target (%d rounds)" % args.rounds, flush=True)
    first = run_rounds([
        ("cp -r", no_outputs, ["cp", "-r", source, plain], None),
        ("rsync -a --ignore-existing", no_outputs,
         ["rsync", "-a", "--ignore-existing", source + "/", mirror + "/"], None),
        # Like for like: the step's copies are on the disk when it ends.
        ("cp -r, then sync", no_outputs,
         ["sh", "-c", 'cp -r "$0" "$1" && sync', source, plain], None),
        ("library step", no_outputs, step, env),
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
        source, target = manifests(args, n)
        ours = os.path.join(args.work, "merged-ours.plist")
        theirs = os.path.join(args.work, "merged-plistlib.plist")
        log = os.path.join(args.work, "merge.log")

        def reset(copy):
            def prepare():
                shutil.copyfile(target, copy)
                remove(log)
            return prepare

        rounds = args.rounds if n < 1000000 else max(1, args.rounds_large)
        print("Manifest merge, %s entries each (%d rounds)" % (counted(n), rounds), flush=True)
        results["merge-%d" % n] = run_rounds([
            ("merge %d" % n, reset(ours), [merge, source, ours, log], None),
            ("plistlib %d" % n, reset(theirs),
             [sys.executable, os.path.join(HERE, "plistlib_merge.py"), source, theirs], None),
        ], rounds)
        same = subprocess.run(["cmp", "-s", ours, theirs]).returncode == 0
        results["merge-%d-same" % n] = same
        print("  merged files %s" % ("identical" if same else "DIFFER"), flush=True)
        for path in (ours, theirs, log):
            remove(path)


# ---------------------------------------------------------------------------
# Whole commands


class DemoHome:
    """A home made by make-demo-home whose source Library holds generated data.

    The demo's own Library files are replaced by what `fill(source_library,
    target_library)` writes; the target's Library folder is missing unless
    `fill` writes into it (a first migration). The target's container as it
    then stands is kept aside, and reset() puts it back: the PDFs stay in
    place in the source, only what a run wrote into the target goes (copies,
    manifest, stamps, preferences).
    """

    def __init__(self, args, name, describe, fill):
        self.args = args
        self.home = os.path.join(args.work, name)
        self.source = library_folder(self.home, DEMO_SOURCE_ID, SOURCE_PRODUCT)
        self.target = library_folder(self.home, DEMO_TARGET_ID, TARGET_PRODUCT)
        self.target_container = container(self.home, DEMO_TARGET_ID)
        self.pristine = os.path.join(args.work, name + ".target-container")
        ready = os.path.join(args.work, name + ".ready")
        if not os.path.exists(ready):
            print("Making the home %s: %s ..." % (name, describe), flush=True)
            for path in (self.home, self.pristine):
                remove(path)
            untimed([args.make_demo_home, self.home])
            for entry in os.listdir(self.source):
                remove(os.path.join(self.source, entry))
            remove(self.target)
            fill(self.source, self.target)
            shutil.copytree(self.target_container, self.pristine, symlinks=True)
            open(ready, "w").close()
        self.env = dict(os.environ, HOME=self.home)
        self.window_env = dict(self.env, QT_QPA_PLATFORM="offscreen")
        # As the user runs it: the single installed source and target.
        self.migrate = [args.tarvo_migrate]
        self.window = [args.window_run]

    def reset(self):
        remove(self.target_container)
        shutil.copytree(self.pristine, self.target_container, symlinks=True)

    def check_copied(self, name=None):
        """Every name of the source Library stands in the target's after a run."""
        missing = set(os.listdir(self.source)) - set(os.listdir(self.target))
        if missing:
            sys.exit("%s left %d names of %s uncopied, for example %s" % (
                name or "the run", len(missing), self.source, sorted(missing)[0]))


def fill_pdfs(count, low, high):
    def fill(source, _target):
        make_data("pdfs", source, count, low, high, 1)
        make_data("library-manifest", source)
    return fill


def fill_big_file(size):
    def fill(source, _target):
        make_data("bigfile", os.path.join(source, "Large Document.pdf"), size, 1)
        make_data("library-manifest", source)
    return fill


def copy_contenders(args, home, window=False, migrate=True, each_durable=False):
    """cp -r && sync, the whole tarvo-migrate and the window's run, each from nothing; with
    each_durable, rsync -a --fsync too, which makes each file durable before the next. The
    copying tools copy to where the run copies, the target's Library folder: the same
    folder of the same file system, whose allocator has the same state for each."""
    copy_target = home.target

    def no_outputs():
        remove(copy_target)
        home.reset()

    contenders = [("cp -r, then sync", no_outputs,
                   ["sh", "-c", 'cp -r "$0" "$1" && sync', home.source, copy_target], None)]
    if each_durable:
        contenders.append(("rsync -a --fsync", no_outputs,
                           ["rsync", "-a", "--fsync", home.source + "/", copy_target + "/"], None))
    if migrate:
        contenders.append(("tarvo-migrate", no_outputs, home.migrate, home.env,
                           home.check_copied))
    if window:
        contenders.append(("window's whole run", no_outputs, home.window, home.window_env,
                           home.check_copied))
    return contenders, no_outputs


def bench_whole(args, results, cold):
    run_whole = not args.skip_whole
    run_window = not args.skip_window
    run_rerun = run_whole and not args.skip_rerun
    if run_whole or run_window:
        pdfs = DemoHome(args, "home-pdfs", "%s PDFs of 20 KB to 500 KB" % counted(args.whole_pdfs),
                        fill_pdfs(args.whole_pdfs, 20480, 512000))
        label = "%s PDFs" % counted(args.whole_pdfs)
        if run_whole or run_window:
            contenders, no_outputs = copy_contenders(args, pdfs, window=run_window,
                                                     migrate=run_whole, each_durable=run_whole)
            print("Whole run on %s, warm cache (%d rounds)" % (label, args.rounds), flush=True)
            results["whole-pdfs-warm"] = run_rounds(contenders, args.rounds)
            if run_whole and run_window and args.pair_rounds > 0:
                # The window's cost over tarvo-migrate's is a few per cent, a
                # single run on a shared disk varies by tens: more rounds of
                # the two alone, one right after the other.
                pair = [c for c in contenders if c[0] in ("tarvo-migrate", "window's whole run")]
                print("The window against tarvo-migrate on %s, warm cache (%d rounds)" % (
                    label, args.pair_rounds), flush=True)
                results["window-pair"] = run_rounds(pair, args.pair_rounds)
            if run_whole and cold:
                contenders, no_outputs = copy_contenders(args, pdfs)
                print("Whole run on %s, cold cache (%d rounds)" % (label, args.rounds),
                      flush=True)
                results["whole-pdfs-cold"] = run_rounds(contenders, args.rounds, cold=True)
            no_outputs()
        if run_rerun:
            bench_rerun(args, results, pdfs, label)

    if run_whole and args.big_file_gb > 0:
        size = int(args.big_file_gb * GIB)
        big = DemoHome(args, "home-big-file", "one file of %.3g GB" % args.big_file_gb,
                       fill_big_file(size))
        contenders, no_outputs = copy_contenders(args, big)
        print("Whole run on one file of %.3g GB, warm cache (%d rounds)" % (
            args.big_file_gb, args.rounds), flush=True)
        results["whole-big-warm"] = run_rounds(contenders, args.rounds)
        if cold:
            print("Whole run on one file of %.3g GB, cold cache (%d rounds)" % (
                args.big_file_gb, args.rounds), flush=True)
            results["whole-big-cold"] = run_rounds(contenders, args.rounds, cold=True)
        no_outputs()


def bench_rerun(args, results, home, label):
    mirror = os.path.join(args.work, "rsync-target")
    rsync = ["rsync", "-a", "--ignore-existing", home.source + "/", mirror + "/"]
    # One run of each first; the timed ones find every name in place.
    remove(mirror)
    home.reset()
    untimed(rsync)
    untimed(home.migrate, env=home.env)
    home.check_copied()
    print("Whole run again on %s, every name already there (%d rounds)" % (label, args.rounds),
          flush=True)
    results["whole-rerun"] = run_rounds([
        ("rsync rerun", None, rsync, None),
        ("tarvo-migrate rerun", None, home.migrate, home.env),
    ], args.rounds)
    remove(mirror)
    home.reset()


def bench_whole_merge(args, results):
    n = args.whole_entries
    source, target = manifests(args, n)

    def fill(source_library, target_library):
        os.makedirs(target_library, exist_ok=True)
        shutil.copyfile(source, os.path.join(source_library, MANIFEST))
        shutil.copyfile(target, os.path.join(target_library, MANIFEST))

    home = DemoHome(args, "home-merge-%d" % n,
                    "no PDFs, manifests of %s entries in the source and the target" % counted(n),
                    fill)
    theirs = os.path.join(args.work, "whole-merge-plistlib.plist")

    def reset_plistlib():
        shutil.copyfile(target, theirs)

    print("Whole run merging manifests of %s entries each (%d rounds)" % (counted(n), args.rounds),
          flush=True)
    results["whole-merge"] = run_rounds([
        ("tarvo-migrate, merge", home.reset, home.migrate, home.env),
        ("plistlib merge", reset_plistlib,
         [sys.executable, os.path.join(HERE, "plistlib_merge.py"), source, theirs], None),
    ], args.rounds)
    same = subprocess.run(["cmp", "-s", os.path.join(home.target, MANIFEST),
                           theirs]).returncode == 0
    results["whole-merge-same"] = same
    print("  merged files %s" % ("identical" if same else "DIFFER"), flush=True)
    remove(theirs)
    home.reset()

    large = args.whole_large_entries
    if large <= 0:
        return
    big_source, big_target = manifests(args, large)

    def fill_large(source_library, target_library):
        os.makedirs(target_library, exist_ok=True)
        shutil.copyfile(big_source, os.path.join(source_library, MANIFEST))
        shutil.copyfile(big_target, os.path.join(target_library, MANIFEST))

    big = DemoHome(args, "home-merge-%d" % large,
                   "no PDFs, manifests of %s entries in the source and the target" %
                   counted(large), fill_large)
    rounds = max(1, args.rounds_large)
    print("Whole run merging manifests of %s entries, against %s (%d rounds)" % (
        counted(large), counted(n), rounds), flush=True)
    # Side by side with the smaller run, round by round.
    results["whole-merge-large"] = run_rounds([
        ("tarvo-migrate, merge %d" % n, home.reset, home.migrate, home.env),
        ("tarvo-migrate, merge %d" % large, big.reset, big.migrate, big.env),
    ], rounds)
    home.reset()
    big.reset()


def bench_parse(args, results):
    """bench-plist's XML parse of a 100,000-entry manifest in memory, in MB/s."""
    program = os.path.join(args.bench_dir, "bench-plist")
    if not os.path.exists(program):
        print("bench-plist is not built (Google Benchmark missing): no parse figure", flush=True)
        return
    print("XML parse in memory, 100,000 entries (bench-plist, %d repetitions)" % args.rounds,
          flush=True)
    done = subprocess.run([program, "--benchmark_filter=BM_ParseXml/100000$",
                           "--benchmark_repetitions=%d" % max(1, args.rounds),
                           "--benchmark_format=json"], check=True, capture_output=True)
    runs = [b for b in json.loads(done.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    rates = [b["bytes_per_second"] / 1e6 for b in runs]
    for r, rate in enumerate(rates):
        print("  round %d  %-32s %8.0f MB/s" % (r + 1, "parse 100000", rate), flush=True)
    results["parse"] = statistics.median(rates)


def bench_import(args, results):
    """The preferences tool's import of n keys into a domain of n keys, the new
    keys sorting all before the stored ones and all after: the same work, so
    the same time when the import is linear. Python's plistlib doing the same
    update (load, dict.update, dump) stands beside it."""
    n = args.import_keys
    home = os.path.join(args.work, "home-import")
    preferences = os.path.join(home, "Library", "Preferences")
    os.makedirs(preferences, exist_ok=True)
    domain_file = os.path.join(preferences, "com.example.bench.plist")
    stored = {"m%07d" % i: "stored value %d" % i for i in range(n)}
    files = {}
    for order, prefix in (("before", "a"), ("after", "z")):
        incoming = {"%s%07d" % (prefix, i): "imported value %d" % i for i in range(n)}
        files[order] = os.path.join(args.work, "import-%s.plist" % order)
        with open(files[order], "wb") as f:
            plistlib.dump(incoming, f, fmt=plistlib.FMT_XML)
    stored_bytes = plistlib.dumps(stored, fmt=plistlib.FMT_BINARY)
    theirs = os.path.join(args.work, "import-plistlib.plist")

    def reset():
        with open(domain_file, "wb") as f:
            f.write(stored_bytes)

    def reset_theirs():
        with open(theirs, "wb") as f:
            f.write(stored_bytes)

    env = dict(os.environ, HOME=home)
    update = ("import plistlib, sys\n"
              "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
              "d.update(plistlib.load(open(sys.argv[2], 'rb')))\n"
              "plistlib.dump(d, open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY)\n")
    print("Preferences import of %s keys into %s stored keys (%d rounds)" % (
        counted(n), counted(n), args.rounds), flush=True)
    contenders = []
    for order in ("before", "after"):
        contenders.append(("defaults import, keys %s" % order, reset,
                           [args.defaults, "import", "com.example.bench", files[order]], env))
        contenders.append(("plistlib update, keys %s" % order, reset_theirs,
                           [sys.executable, "-c", update, theirs, files[order]], None))
    results["import"] = run_rounds(contenders, args.rounds)
    for path in list(files.values()) + [theirs]:
        remove(path)
    remove(home)


# ---------------------------------------------------------------------------
# The window while it runs, and a stop


def window_figures(home, extra, cold=False):
    """The figures bench-window-run prints on standard error (longest-gap-ms, ...)."""
    home.reset()
    os.sync()
    if cold:
        drop_caches()
    done = subprocess.run(home.window + ["--responsiveness"] + extra, env=home.window_env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    text = done.stderr.decode(errors="replace")
    if done.returncode != 0:
        sys.stderr.write(text[-4000:])
        sys.exit("bench-window-run failed (%d)" % done.returncode)
    figures = {}
    for line in text.splitlines():
        if line.startswith("bench-window-run: "):
            words = line.split()[1:]
            for name, value in zip(words[::2], words[1::2]):
                figures[name] = int(value)
    return figures


def copying_into(pid, folder):
    """True while process pid holds a copy under way open in folder (unnamed, or under a
    temporary name)."""
    fds = "/proc/%d/fd" % pid
    try:
        for fd in os.listdir(fds):
            try:
                target = os.readlink(os.path.join(fds, fd))
            except OSError:
                continue
            # An unnamed file, or a temporary name (".migrating-...partial").
            name = target[len(folder) + 1:] if target.startswith(folder + "/") else ""
            if name.endswith("(deleted)") or (name.startswith(".migrating-") and
                                              name.endswith(".partial")):
                return True
    except OSError:
        pass
    return False


def migrate_stopped_by_sigterm(home, after_seconds):
    """Seconds from SIGTERM, sent after_seconds into the large file's copy, to tarvo-migrate's exit."""
    home.reset()
    os.sync()
    child = subprocess.Popen(home.migrate, env=home.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    while not copying_into(child.pid, home.target):
        if child.poll() is not None:
            sys.exit("tarvo-migrate ended before its copy could be stopped")
        time.sleep(0.002)
    time.sleep(after_seconds)
    sent = time.perf_counter()
    child.send_signal(15)
    status = child.wait()
    took = time.perf_counter() - sent
    if status != 143:
        sys.exit("tarvo-migrate stopped by SIGTERM exited %d, not 143" % status)
    return took


def bench_responsiveness(args, results, cold):
    size = int(args.big_file_gb * GIB) or GIB
    big = DemoHome(args, "responsive-big", "one file of %.1f GiB" % (size / GIB), fill_big_file(size))
    small = DemoHome(args, "responsive-small", "%s PDFs of 1 KB to 4 KB" % counted(args.small_pdfs),
                 fill_pdfs(args.small_pdfs, 1000, 4000))
    tool = os.path.join(args.work, "slow-defaults")
    with open(tool, "w") as f:
        f.write('#!/bin/sh\nsleep %d\nexec "%s" "$@"\n' % (SLOW_TOOL_SECONDS, args.defaults))
    os.chmod(tool, 0o755)
    figures = {}
    label = "one %.1f GiB file%s" % (size / GIB, ", cold" if cold else "")
    print("Window's responsiveness: %s ..." % label, flush=True)
    figures[label] = window_figures(big, [], cold)
    label = "%s small PDFs" % counted(args.small_pdfs)
    print("Window's responsiveness: %s ..." % label, flush=True)
    figures[label] = window_figures(small, [])
    label = "a preferences tool of %d s" % SLOW_TOOL_SECONDS
    print("Window's responsiveness: %s ..." % label, flush=True)
    figures[label] = window_figures(small, ["--defaults-tool", tool])
    print("Stop inside the large file, window and tarvo-migrate ...", flush=True)
    stop = window_figures(big, ["--stop-after-ms", str(STOP_AFTER_MS)])
    results["responsiveness"] = figures
    results["stop"] = {"window (Stop)": stop["stop-ms"] / 1000.0,
                       "tarvo-migrate (SIGTERM)": migrate_stopped_by_sigterm(
                           big, STOP_AFTER_MS / 1000.0)}
    for home in (big, small):
        home.reset()

def fill_tagged_pdfs(count):
    """count PDFs of 20 KB to 100 KB, each with one extended attribute (a tag)."""
    def fill(source, target):
        fill_pdfs(count, 20480, 102400)(source, target)
        for name in os.listdir(source):
            if name.endswith(".pdf"):
                os.setxattr(os.path.join(source, name), "user.xdg.tags", b"red,tax")
    return fill


_task_clock_works = None


def task_clock_works():
    """Whether perf can count the task clock of a command here (it is
    installed, and the kernel lets this user count)."""
    global _task_clock_works
    if _task_clock_works is None:
        _task_clock_works = False
        if shutil.which("perf") is not None:
            done = subprocess.run(["perf", "stat", "-x,", "-e", "task-clock", "true"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            _task_clock_works = done.returncode == 0 and any(
                ",task-clock," in line and not line.startswith("<")
                for line in done.stderr.splitlines())
    return _task_clock_works


def cpu_seconds(argv, env):
    """User + system CPU seconds of one whole command: the command and every
    child it waited for. Counted to the nanosecond by perf's task clock where
    perf can count it; else from /usr/bin/time, whose figures move in steps
    of the kernel's tick (10 ms), so that a run of a quarter of a second
    reads a tenth more or less from one round to the next. Its system calls
    are counted in a run of their own (traced_calls): tracing changes the
    time it takes."""
    scratch = os.environ.get("TMPDIR", "/tmp")
    usage_file = os.path.join(scratch, "bench-cpu-%d" % os.getpid())
    os.sync()
    if task_clock_works():
        subprocess.run(["perf", "stat", "-x,", "-e", "task-clock", "-o", usage_file] + argv,
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with open(usage_file) as f:
            # "MSEC,msec,task-clock,...": the first field, in milliseconds.
            clock = [line for line in f if ",task-clock" in line]
        os.remove(usage_file)
        if not clock:
            sys.exit("perf stat printed no task clock in %s" % usage_file)
        return float(clock[0].split(",")[0]) / 1000
    subprocess.run(["/usr/bin/time", "-f", "%U %S", "-o", usage_file] + argv, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(usage_file) as f:
        user, system = (float(x) for x in f.read().split()[-2:])
    os.remove(usage_file)
    return user + system


def traced_calls(argv, env, out):
    """The system calls strace -c -f counts for the whole command."""
    os.sync()
    subprocess.run(["strace", "-f", "-c", "-o", out] + argv, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(out) as f:
        for line in f:
            fields = line.split()
            if fields and fields[-1] == "total":
                # "100.00 T S U C [E] total": the calls follow the time columns.
                return int(fields[3])
    sys.exit("strace -c printed no total in %s" % out)


def bench_attributes(args, results):
    """System calls per copied file and CPU time, tagged PDFs, against cp -a."""
    if shutil.which("strace") is None:
        print("strace is missing: no system-call figures", flush=True)
        return
    n = args.attribute_pdfs
    home = DemoHome(args, "home-tagged", "%s tagged PDFs of 20 KB to 100 KB" % counted(n),
                    fill_tagged_pdfs(n))
    # Where the run copies, as copy_contenders does.
    copy_target = home.target

    def reset():
        remove(copy_target)
        home.reset()

    contenders = [("cp -a", ["cp", "-a", home.source, copy_target], None),
                  ("tarvo-migrate", home.migrate, home.env)]
    cpu = {name: [] for name, _, _ in contenders}
    calls = {}
    print("Tagged PDFs: CPU time (%d rounds, %s) and system calls, first run" %
          (args.rounds, "perf's task clock" if task_clock_works() else "/usr/bin/time"),
          flush=True)
    # The two take turns at going first, and each round's own ratio counts:
    # the machine's speed drifts from one minute to the next, and by as much
    # as the difference measured.
    ratios = []
    for r in range(args.rounds):
        for name, argv, env in (contenders if r % 2 == 0 else contenders[::-1]):
            reset()
            seconds = cpu_seconds(argv, env)
            cpu[name].append(seconds)
            print("  round %d  %-32s %8.3f s CPU" % (r + 1, name, seconds), flush=True)
        ratios.append(cpu["tarvo-migrate"][-1] / cpu["cp -a"][-1])
    for name, argv, env in contenders:
        reset()
        calls[name] = traced_calls(argv, env, os.path.join(args.work, "strace-%s.txt" %
                                                           name.replace(" ", "")))
        if name == "tarvo-migrate":
            home.check_copied(name)
            tagged = os.path.join(home.target, sorted(n for n in os.listdir(home.target)
                                                      if n.endswith(".pdf"))[0])
            if os.getxattr(tagged, "user.xdg.tags") != b"red,tax":
                sys.exit("tarvo-migrate left the tag of %s behind" % tagged)
        print("  %-32s %8d calls, %.1f per file" % (name, calls[name], calls[name] / n),
              flush=True)
    reset()
    results["attributes"] = {name: (statistics.median(cpu[name]), calls[name]) for name in cpu}
    results["attributes ratio"] = statistics.median(ratios)


def bench_memory(args, results):
    n = args.memory_pdfs
    many = DemoHome(args, "home-memory-%d" % n, "%s PDFs of 1 KB to 2 KB" % counted(n),
                    fill_pdfs(n, 1024, 2048))
    none = DemoHome(args, "home-memory-0", "no PDFs", fill_pdfs(0, 1024, 2048))
    print("Whole run on %s small PDFs and on none, for the memory per Library item "
          "(%d rounds)" % (counted(n), args.rounds), flush=True)
    results["memory"] = run_rounds([
        ("tarvo-migrate, %s PDFs" % counted(n), many.reset, many.migrate, many.env,
         many.check_copied),
        ("tarvo-migrate, no PDFs", none.reset, none.migrate, none.env),
    ], args.rounds)
    many.reset()
    none.reset()


# ---------------------------------------------------------------------------


def report(args, results):
    print()
    print("Results (median wall time of the rounds, peak resident memory of any round)")
    verdicts = []

    def row(name, entry):
        median, peak, _ = entry
        print("  %-34s %9.3f s  %9.1f MiB" % (name, median, peak / 1024))

    def check(label, ok, detail):
        verdicts.append(ok)
        print("  %-4s %s: %s" % ("MET" if ok else "MISS", label, detail))

    def group(title, key):
        print(" %s" % title)
        for name, entry in results[key].items():
            row(name, entry)

    if "library" in results:
        print(" Library step alone")
        lib, again = results["library"], results["library-rerun"]
        for name in lib:
            row(name, lib[name])
        for name in again:
            row(name, again[name])
        ratio = lib["library step"][0] / lib["cp -r, then sync"][0]
        check("Library step, durable, within 1.15x of cp -r then sync", ratio <= 1.15,
              "%.2fx" % ratio)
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
        print(" Manifest merge alone, %s entries" % counted(n))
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

    # The whole commands.
    pdfs = "%s PDFs" % counted(args.whole_pdfs)
    big = "one file of %.3g GB" % args.big_file_gb
    for key, what in (("whole-pdfs-warm", pdfs + ", warm cache"),
                      ("whole-pdfs-cold", pdfs + ", cold cache"),
                      ("whole-big-warm", big + ", warm cache"),
                      ("whole-big-cold", big + ", cold cache")):
        if key not in results:
            continue
        group("Whole run on %s" % what, key)
        figures = results[key]
        base = figures["cp -r, then sync"][0]
        if "tarvo-migrate" in figures:
            ratio = figures["tarvo-migrate"][0] / base
            check("tarvo-migrate within %.2fx of cp -r && sync, %s" % (WHOLE_OVER_CP, what),
                  ratio <= WHOLE_OVER_CP, "%.2fx" % ratio)
        if "window's whole run" in figures:
            ratio = figures["window's whole run"][0] / base
            check("window's whole run within %.2fx of cp -r && sync, %s" % (WHOLE_OVER_CP, what),
                  ratio <= WHOLE_OVER_CP, "%.2fx" % ratio)
        if "window's whole run" in figures and "tarvo-migrate" in figures:
            # The same engine behind two front ends, run one right after the
            # other: the median of the rounds' own ratios, which the disk's
            # slower and faster moments change less than a ratio of medians;
            # from the rounds of the two alone where there are some.
            paired = results.get("window-pair", figures) if key == "whole-pdfs-warm" else figures
            if paired is not figures:
                for name, entry in paired.items():
                    row(name + ", alone", entry)
            ratio = statistics.median(w / m for w, m in zip(paired["window's whole run"][2],
                                                            paired["tarvo-migrate"][2]))
            check("window's whole run within %.2fx of tarvo-migrate's, %s" % (
                WINDOW_OVER_MIGRATE, what), ratio <= WINDOW_OVER_MIGRATE, "%.3fx" % ratio)
        if "rsync -a --fsync" in figures and "tarvo-migrate" in figures:
            ratio = figures["rsync -a --fsync"][0] / figures["tarvo-migrate"][0]
            check("tarvo-migrate at least 3x faster than rsync -a --fsync, %s" % what,
                  ratio >= 3.0, "%.2fx" % ratio)
    if results.get("cold-unavailable"):
        print(" Cold-cache figures are unavailable: %s is not writable here" % DROP_CACHES)
    if "whole-rerun" in results:
        group("Whole run again on %s, every name already there" % pdfs, "whole-rerun")
        figures = results["whole-rerun"]
        ratio = figures["tarvo-migrate rerun"][0] / figures["rsync rerun"][0]
        check("tarvo-migrate rerun no slower than rsync -a --ignore-existing's",
              ratio <= RERUN_OVER_RSYNC, "%.2fx" % ratio)
    if "whole-merge" in results:
        n = counted(args.whole_entries)
        group("Whole run merging manifests of %s entries" % n, "whole-merge")
        ours = results["whole-merge"]["tarvo-migrate, merge"]
        theirs = results["whole-merge"]["plistlib merge"]
        speed = theirs[0] / ours[0]
        memory = ours[1] / theirs[1]
        check("tarvo-migrate merging %s entries at least %gx faster than plistlib" % (
            n, MERGE_SPEEDUP), speed >= MERGE_SPEEDUP, "%.1fx" % speed)
        check("tarvo-migrate merging %s entries: peak memory at most 1/3 of plistlib's" % n,
              memory <= MERGE_MEMORY_SHARE, "%.2f" % memory)
        check("tarvo-migrate merging %s entries: peak memory at most %g MiB" % (
            n, MERGE_PEAK_MIB), ours[1] / 1024 <= MERGE_PEAK_MIB, "%.1f MiB" % (ours[1] / 1024))
        check("tarvo-migrate merging %s entries: merged manifest identical to plistlib's" % n,
              results["whole-merge-same"],
              "identical" if results["whole-merge-same"] else "DIFFER")
    if "whole-merge-large" in results:
        large = args.whole_large_entries
        group("Whole run merging manifests of %s entries" % counted(large), "whole-merge-large")
        figures = results["whole-merge-large"]
        growth = (figures["tarvo-migrate, merge %d" % large][0] /
                  figures["tarvo-migrate, merge %d" % args.whole_entries][0])
        check("tarvo-migrate merging %s entries within %gx of its run on %s" % (
            counted(large), MERGE_GROWTH, counted(args.whole_entries)),
            growth <= MERGE_GROWTH, "%.2fx" % growth)
    if "parse" in results:
        print(" XML parse in memory, 100,000 entries (bench-plist)")
        check("XML parse at least %g MB/s" % PARSE_MB_PER_S, results["parse"] >= PARSE_MB_PER_S,
              "%.0f MB/s" % results["parse"])
    if "import" in results:
        group("Preferences import of %s keys into %s stored keys" % (
            counted(args.import_keys), counted(args.import_keys)), "import")
        figures = results["import"]
        ratio = figures["defaults import, keys before"][0] / figures["defaults import, keys after"][0]
        check("defaults import linear: keys sorting before the stored ones within %.1fx of "
              "keys sorting after" % IMPORT_ORDER_RATIO, ratio <= IMPORT_ORDER_RATIO, "%.2fx" % ratio)
        for order in ("before", "after"):
            speed = (figures["plistlib update, keys %s" % order][0] /
                     figures["defaults import, keys %s" % order][0])
            print("       keys %s: defaults import %.1fx faster than plistlib" % (order, speed))
    if "responsiveness" in results:
        print(" The window during a run: longest time its event loop did not run (10 ms timer), "
              "and Migrate to the progress sheet")
        for what, figures in results["responsiveness"].items():
            check("longest gap at most %d ms, %s" % (LONGEST_GAP_MS, what),
                  figures["longest-gap-ms"] <= LONGEST_GAP_MS, "%d ms" % figures["longest-gap-ms"])
            if what.startswith("one "):
                check("sheet within %d ms of Migrate, first file large" % SHEET_MS,
                      0 <= figures["sheet-ms"] <= SHEET_MS, "%d ms" % figures["sheet-ms"])
        for what, seconds in results["stop"].items():
            check("%s inside the large file ends the run within %d ms" % (what, STOP_MS),
                  seconds * 1000 <= STOP_MS, "%.0f ms" % (seconds * 1000))
    if "attributes" in results:
        n = args.attribute_pdfs
        figures = results["attributes"]
        print(" Whole run on %s PDFs with one extended attribute each, first run" % counted(n))
        for name, (seconds, calls) in figures.items():
            print("  %-34s %9.3f s CPU  %8.1f calls per file" % (name, seconds, calls / n))
        ours, theirs = figures["tarvo-migrate"], figures["cp -a"]
        check("system calls per copied file at most cp -a's", ours[1] <= theirs[1],
              "%.1f against %.1f" % (ours[1] / n, theirs[1] / n))
        ratio = results["attributes ratio"]
        check("CPU time (user + system) at most 1.0x cp -a's", ratio <= 1.0,
              "%.2fx, the median of the rounds' own ratios (medians %.3f s against %.3f s)" %
              (ratio, ours[0], theirs[0]))
    if "memory" in results:
        n = args.memory_pdfs
        group("Whole run on %s small PDFs and on none" % counted(n), "memory")
        figures = results["memory"]
        many = figures["tarvo-migrate, %s PDFs" % counted(n)][1]
        none = figures["tarvo-migrate, no PDFs"][1]
        per_item = (many - none) * 1024 / n
        check("peak memory per Library item at most %d bytes" % BYTES_PER_ITEM,
              per_item <= BYTES_PER_ITEM,
              "%.0f bytes ((%.1f MiB - %.1f MiB) / %s)" % (per_item, many / 1024, none / 1024,
                                                           counted(n)))
    print()
    print("All targets met." if all(verdicts) else "Some targets are not met.")
    return 0 if all(verdicts) else 1


def positive_number(text):
    value = float(text)
    if value < 0:
        raise argparse.ArgumentTypeError("must not be negative")
    return value


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True,
                        help="the build folder: bench/, bin/, tests/make-demo-home, libexec/")
    parser.add_argument("--work", required=True, help="folder for the generated data")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--rounds-large", type=int, default=1,
                        help="rounds for the 1,000,000-entry merge (plistlib takes minutes)")
    parser.add_argument("--entries", default="10000,100000,1000000",
                        help="sizes of the merge alone")
    parser.add_argument("--pdfs", type=int, default=5000, help="PDFs of the Library step alone")
    parser.add_argument("--whole-pdfs", type=int, default=5000,
                        help="PDFs (20 KB to 500 KB) of the whole runs, the rerun and the window")
    parser.add_argument("--big-file-gb", type=positive_number, default=3,
                        help="size of the one-file whole run; 0 leaves it out")
    parser.add_argument("--whole-entries", type=int, default=100000,
                        help="entries of the manifests of the whole run that merges")
    parser.add_argument("--whole-large-entries", type=int, default=1000000,
                        help="entries of the larger whole merging run (0 leaves it out)")
    parser.add_argument("--skip-parse", action="store_true",
                        help="no XML parse in memory (bench-plist)")
    parser.add_argument("--memory-pdfs", type=int, default=100000,
                        help="small PDFs (1 KB to 2 KB) of the memory per Library item")
    parser.add_argument("--skip-library", action="store_true", help="no Library step alone")
    parser.add_argument("--skip-merge", action="store_true", help="no merge alone")
    parser.add_argument("--skip-whole", action="store_true",
                        help="no whole tarvo-migrate run against cp -r && sync, nor its rerun")
    parser.add_argument("--skip-cold", action="store_true", help="no cold-cache figures")
    parser.add_argument("--skip-rerun", action="store_true", help="no whole rerun against rsync")
    parser.add_argument("--skip-window", action="store_true", help="no window's whole run")
    parser.add_argument("--pair-rounds", type=int, default=12,
                        help="rounds of the window and tarvo-migrate alone, for the window's "
                        "figure against tarvo-migrate (0: from the whole run's rounds)")
    parser.add_argument("--skip-whole-merge", action="store_true",
                        help="no whole run merging manifests against plistlib")
    parser.add_argument("--import-keys", type=int, default=100000,
                        help="keys of the preferences import, stored and imported")
    parser.add_argument("--skip-import", action="store_true", help="no preferences import")
    parser.add_argument("--skip-memory", action="store_true",
                        help="no memory per Library item")
    parser.add_argument("--small-pdfs", type=int, default=20000,
                        help="small PDFs of the window's responsiveness")
    parser.add_argument("--skip-responsiveness", action="store_true",
                        help="no window responsiveness nor stop figures")
    parser.add_argument("--attribute-pdfs", type=int, default=2000,
                        help="PDFs with one extended attribute each, for the system calls "
                             "and CPU time against cp -a")
    parser.add_argument("--skip-attributes", action="store_true",
                        help="no system calls and CPU time against cp -a")
    args = parser.parse_args()
    args.entries = [int(x) for x in args.entries.split(",") if x]
    if args.memory_pdfs <= 0:
        parser.error("--memory-pdfs must be positive")
    args.bench_dir = os.path.join(args.build_dir, "bench")
    args.tarvo_migrate = os.path.join(args.build_dir, "bin", "tarvo-migrate")
    args.defaults = os.path.join(args.build_dir, "libexec", "tarvo-migration-assistant", "defaults")
    args.make_demo_home = os.path.join(args.build_dir, "tests", "make-demo-home")
    args.window_run = os.path.join(args.bench_dir, "bench-window-run")
    os.makedirs(args.work, exist_ok=True)
    results = {}
    cold = False
    if not args.skip_whole and not args.skip_cold:
        cold = cold_cache_available()
        if not cold:
            print("Cold-cache figures are unavailable: %s is not writable here; "
                  "they are left out" % DROP_CACHES, flush=True)
            results["cold-unavailable"] = True
    if not args.skip_library:
        bench_library(args, results)
    if not args.skip_merge:
        bench_merge(args, results)
    if not (args.skip_whole and args.skip_window):
        bench_whole(args, results, cold)
    if not args.skip_whole_merge:
        bench_whole_merge(args, results)
    if not args.skip_parse:
        bench_parse(args, results)
    if not args.skip_import:
        bench_import(args, results)
    if not args.skip_memory:
        bench_memory(args, results)
    if not args.skip_responsiveness and not args.skip_window:
        responsive_cold = cold if cold else (not args.skip_cold and cold_cache_available())
        bench_responsiveness(args, results, responsive_cold)
    if not args.skip_attributes:
        bench_attributes(args, results)
    return report(args, results)


if __name__ == "__main__":
    sys.exit(main())
