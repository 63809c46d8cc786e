#!/usr/bin/env python3
"""bench/report.py: the tables and goals of a bench/run, from its results.

    python3 bench/report.py RESULTS_DIR > table.md

RESULTS_DIR holds what bench/run left there: hyperfine's JSON of every timed
run (ID.json, pinned-KEY.json, threads-KEY.json, floor-KEY.json), the peak
memory of single runs (rss.tsv and thread-rss.tsv: ID, name, KiB) and
meta.tsv, bench/run's account of the run: one record a line, its fields
separated by tabs, the first naming the kind of record:

    set NAME VALUE               a setting or note of the run
    workload ID TITLE            a workload of the main table, in order
    entry KEY KIND ARGS          a vemro command of the pinned runs, the thread
                                 table and the floor (KIND warm, big or cold)
    old ID NAME                  a vemro command timed against VEMRO_OLD too
    floor_cmd KEY COMMAND        the floor's command for an entry
    slow_row ID NAME MODE PEER   a row of the slow file system's table
    slow ID NAME REQUESTS FORGETS  what slowfs counted in one run of NAME
    phase NAME SECONDS           time spent in a phase of the run

Every figure is a median of hyperfine's timed runs.
"""

import json
import os
import sys
from collections import defaultdict


class Run:
    """What one bench/run measured and said about itself."""

    def __init__(self, results):
        self.results = results
        self.settings = {}
        self.workloads = []  # (id, title)
        self.entries = []  # (key, kind, args)
        self.old_rows = []  # (id, name)
        self.floor_cmd = {}
        self.slow_rows = []  # (id, name, floor mode, peer)
        self.slow_requests = {}
        self.phases = []
        self.med = {}  # (file id, command name) -> median in seconds
        self.order = defaultdict(list)  # file id -> command names in order
        self.read_meta()
        self.read_medians()

    def read_meta(self):
        with open(os.path.join(self.results, "meta.tsv"), encoding="utf-8") as meta:
            for line in meta:
                fields = line.rstrip("\n").split("\t")
                kind, rest = fields[0], fields[1:]
                if kind == "set":
                    self.settings[rest[0]] = rest[1] if len(rest) > 1 else ""
                elif kind == "workload":
                    self.workloads.append((rest[0], rest[1]))
                elif kind == "entry":
                    self.entries.append((rest[0], rest[1], rest[2]))
                elif kind == "old":
                    self.old_rows.append((rest[0], rest[1]))
                elif kind == "floor_cmd":
                    self.floor_cmd[rest[0]] = rest[1]
                elif kind == "slow_row":
                    self.slow_rows.append(tuple(rest[:4]))
                elif kind == "slow":
                    self.slow_requests[(rest[0], rest[1])] = rest[2]
                elif kind == "phase":
                    self.phases.append((rest[0], int(rest[1])))

    def read_medians(self):
        for file in sorted(os.listdir(self.results)):
            if not file.endswith(".json"):
                continue
            file_id = file[: -len(".json")]
            with open(os.path.join(self.results, file), encoding="utf-8") as data:
                for result in json.load(data)["results"]:
                    self.med[(file_id, result["command"])] = result["median"]
                    self.order[file_id].append(result["command"])

    def get(self, name, default=""):
        return self.settings.get(name, default)

    def words(self, name):
        return self.get(name).split()

    def on(self, name):
        return self.get(name) not in ("", "0")

    def rss(self, file):
        """(id, name, KiB or None) of each memory run in file."""
        path = os.path.join(self.results, file)
        if not os.path.exists(path):
            return []
        rows = []
        with open(path, encoding="utf-8") as table:
            for line in table:
                fields = line.rstrip("\n").split("\t")
                if len(fields) >= 3:
                    kib = int(fields[2]) if fields[2].isdigit() else None
                    rows.append((fields[0], fields[1], kib, fields[2]))
        return rows


def fmt_time(seconds):
    return "%.1f ms" % (seconds * 1000) if seconds < 1 else "%.2f s" % seconds


def fmt_ratio(x):
    return "%.3f" % x if x < 0.1 else "%.2f" % x


def fmt_mib(kib):
    return "%.1f MiB" % (kib / 1024)


def time_or_dash(seconds):
    return fmt_time(seconds) if seconds is not None else "–"


def floor_how(name):
    """ "floor uring 16" is "io_uring, 16 threads"."""
    n = name.split()[-1]
    t = "thread" if n == "1" else "threads"
    if "uring" in name:
        return "io_uring, %s %s" % (n, t)
    if "shared-fds" in name:
        return "shared descriptors, %s %s" % (n, t)
    return "%s %s" % (n, t)


def header(run):
    s = run.get
    out = []
    out.append(
        "Measured %s on %s cores, %s, %s; vemro at commit %s."
        % (s("measured_at"), s("nproc"), s("cpu") or "unknown CPU", s("uname"), s("commit"))
    )
    out.append(
        "Runs (warm-up + timed): warm %s+%s, 1 GiB %s+%s, cold 0+%s (pinned and thread table 0+%s), "
        "pinned warm %s+%s, thread table warm %s+%s."
        % (
            s("WARMUP"), s("RUNS"), s("BIG_WARMUP"), s("BIG_RUNS"), s("COLD_RUNS"),
            s("COLD_EXTRA_RUNS"), s("PINNED_WARMUP"), s("PINNED_RUNS"), s("THREAD_WARMUP"),
            s("THREAD_RUNS"),
        )
    )
    if run.on("FLOOR"):
        line = "Floor runs (warm-up + timed): warm %s+%s at %s threads" % (
            s("FLOOR_WARMUP"), s("FLOOR_RUNS"), ", ".join(run.words("FLOOR_THREADS")))
        if run.on("cold_ok"):
            line += ", cold 0+%s at %s threads" % (
                s("COLD_EXTRA_RUNS"), ", ".join(run.words("FLOOR_COLD_THREADS")))
        out.append(line + ".")
    out.append("Load average (1 min): %s at the start, %s at the end."
               % (s("load_at_start"), s("load_at_end")))
    out.append("Floor: %s." % s("floor_note"))
    if s("VEMRO_OLD"):
        out.append("Old vemro (VEMRO_OLD): %s, a peer named `old vemro …` of each vemro command."
                   % s("VEMRO_OLD"))
    out.append("Cold workloads: %s." % s("cold_note"))
    line = "Slow file system: %s" % s("slowfs_note")
    if run.on("slowfs_ok"):
        line += "; runs 0+%s, the floor at %s threads" % (
            s("SLOWFS_RUNS"), ", ".join(run.words("SLOWFS_FLOOR_THREADS")))
    out.append(line + ".")
    if s("inc_note"):
        out.append("%s." % s("inc_note"))
    return out


def escape_bars(text):
    return text.replace("|", "\\|")


def medians_table(run):
    out = ["", "## Medians", ""]
    out.append("| workload | vemro command | vemro median | vemro max RSS | peer | peer median | vemro / peer |")
    out.append("| --- | --- | ---: | ---: | --- | ---: | ---: |")
    rss = {}
    for file_id, name, kib, raw in run.rss("rss.tsv"):
        rss[(file_id, name)] = fmt_mib(kib) if kib is not None else raw
    for wid, title in run.workloads:
        names = run.order.get(wid, [])
        for v in names:
            if not v.startswith("vemro"):
                continue
            for p in names:
                if p.startswith("vemro") or p.startswith("floor"):
                    continue  # the floor has tables of its own
                if p.startswith("old vemro") and p != "old " + v:
                    continue
                mv, mp = run.med[(wid, v)], run.med[(wid, p)]
                out.append(
                    "| %s: %s | `%s` | %s | %s | `%s` | %s | %s |"
                    % (wid, title, escape_bars(v), fmt_time(mv), rss.get((wid, v), ""),
                       escape_bars(p), fmt_time(mp), fmt_ratio(mv / mp))
                )
    return out


def pinned_table(run):
    out = ["", "## Pinned to cores 0 and 1 (`taskset -c 0,1`)", ""]
    if run.get("pinned_note"):
        out.append("Pinned runs %s." % run.get("pinned_note"))
        return out
    out.append("| workload | vemro command | VEMRO_THREADS=1 | automatic | automatic / 1 |")
    out.append("| --- | --- | ---: | ---: | ---: |")
    for key, _, args in run.entries:
        one = run.med.get(("pinned-" + key, "VEMRO_THREADS=1"))
        auto = run.med.get(("pinned-" + key, "automatic"))
        if one is None or auto is None:
            continue
        out.append("| %s | `vemro %s` | %s | %s | %s |"
                   % (key, args, fmt_time(one), fmt_time(auto), fmt_ratio(auto / one)))
    return out


def thread_table(run):
    out = ["", "## Thread counts (`VEMRO_THREADS`)", ""]
    if run.get("thread_note"):
        out.append("Thread table %s." % run.get("thread_note"))
        return out
    counts = run.words("THREADS")
    out.append("| workload | vemro command |" + "".join(" %s |" % n for n in counts) + " max RSS |")
    out.append("| --- | --- |" + " ---: |" * len(counts) + " ---: |")
    rss = run.rss("thread-rss.tsv")
    for key, _, args in run.entries:
        if ("threads-" + key, counts[0]) not in run.med:
            continue
        cells = [time_or_dash(run.med.get(("threads-" + key, n))) for n in counts]
        most = max((kib for k, _, kib, _ in rss if k == key and kib is not None), default=None)
        out.append("| %s | `vemro %s` |" % (key, args) + "".join(" %s |" % c for c in cells)
                   + " %s |" % (fmt_mib(most) if most else "?"))
    out.append("")
    out.append("The memory runs do not drop the cache, here and in the main table.")
    return out


def old_table(run):
    if not run.get("VEMRO_OLD"):
        return []
    out = ["", "## Old vemro against this one (`VEMRO_OLD`)", ""]
    out.append("Medians of the main table; above 1 the new binary is faster.")
    out.append("")
    out.append("| workload | vemro command | old median | new median | old / new |")
    out.append("| --- | --- | ---: | ---: | ---: |")
    for wid, name in run.old_rows:
        new, old = run.med.get((wid, name)), run.med.get((wid, "old " + name))
        if new is None or old is None:
            continue
        out.append("| %s | `%s` | %s | %s | %s |"
                   % (wid, name, fmt_time(old), fmt_time(new), fmt_ratio(old / new)))
    return out


def floor_best(run, key, how="", one=False):
    """(median, name) of the floor's fastest run of key: of all of them, or
    only those with plain calls (descriptors per thread) or io_uring, and only
    at 1 thread when asked; None when there is none."""
    best = None
    for name in run.order.get("floor-" + key, []):
        if not name.startswith("floor"):
            continue
        if how == "plain" and ("uring" in name or "shared" in name):
            continue
        if how == "uring" and "uring" not in name:
            continue
        if one and not name.endswith(" 1"):
            continue
        m = run.med[("floor-" + key, name)]
        if best is None or m < best[0]:
            best = (m, name)
    return best


def floor_tables(run):
    out = ["", "## vemro against the floor", ""]
    if not run.on("FLOOR"):
        out.append("Floor %s." % run.get("floor_note"))
        return out
    uring = run.on("floor_uring")
    shared = run.get("FLOOR_SHARED_FDS") == "1"
    variants = "plain system calls"
    if uring:
        variants += ", io_uring"
    if shared:
        variants += ", one table of descriptors for all threads"
    out += [
        "The floor (bench/floor.cpp) does the least work of each workload: it lists the trees",
        "and reads and compares every pair (or takes its status, or reads and sums every file once).",
        "Its best is the lowest median over all its runs (thread counts; %s)." % variants,
        "vemro runs with its own thread count in the same hyperfine run, and at 1 thread in",
        "the thread table (or in the floor run without one). Above 1, vemro is slower than",
        "the floor.",
        "",
        "| workload | floor command | vemro | floor, best | vemro / floor | vemro, 1 thread | floor, 1 thread | vemro / floor, 1 thread |",
        "| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: |",
    ]
    for key, _, _ in run.entries:
        v = run.med.get(("floor-" + key, "vemro"))
        if v is None:
            continue
        v1 = run.med.get(("floor-" + key, "vemro 1 thread"), run.med.get(("threads-" + key, "1")))
        best = floor_best(run, key)
        if best is None:
            continue
        one = None
        for name in run.order["floor-" + key]:
            if name in ("floor 1", "floor uring 1"):
                m = run.med[("floor-" + key, name)]
                if one is None or m < one[0]:
                    one = (m, name)
        line = "| %s | `%s` | %s | %s (%s) | %s |" % (
            key, run.floor_cmd.get(key, ""), fmt_time(v), fmt_time(best[0]), floor_how(best[1]),
            fmt_ratio(v / best[0]))
        if v1 is not None and one is not None:
            line += " %s | %s (%s) | %s |" % (fmt_time(v1), fmt_time(one[0]),
                                            "io_uring" if "uring" in one[1] else "plain",
                                            fmt_ratio(v1 / one[0]))
        else:
            line += " – | – | – |"
        out.append(line)

    counts = sorted({int(n) for n in run.words("FLOOR_THREADS") + run.words("FLOOR_COLD_THREADS")})
    columns = [("floor %d" % n, "%d" % n) for n in counts]
    if uring:
        columns += [("floor uring %d" % n, "io_uring %d" % n) for n in counts]
    if shared:
        columns += [("floor shared-fds %d" % n, "shared fds %d" % n) for n in counts if n != 1]
    out += ["", "### Floor medians by thread count", ""]
    out.append("| workload |" + "".join(" %s |" % title for _, title in columns))
    out.append("| --- |" + " ---: |" * len(columns))
    for key, _, _ in run.entries:
        if ("floor-" + key, "vemro") not in run.med:
            continue
        out.append("| %s |" % key + "".join(
            " %s |" % time_or_dash(run.med.get(("floor-" + key, name))) for name, _ in columns))
    return out


def slow_fewest(run, wid, fmode, vname):
    """The fewer requests of the floor program's and vemro's runs."""
    f, v = run.slow_requests.get((wid, fmode)), run.slow_requests.get((wid, vname))
    if not f or not v:
        return None
    return min(int(f), int(v))


def slow_floor(run, wid, fmode, vname):
    """requests × latency / concurrency, in seconds."""
    n = slow_fewest(run, wid, fmode, vname)
    if n is None:
        return None
    return n * float(run.get("SLOWFS_LATENCY")) / 1000 / float(run.get("SLOWFS_CONCURRENCY"))


def slow_table(run):
    if not run.on("slowfs_ok"):
        return []
    c = run.get("SLOWFS_CONCURRENCY")
    out = ["", "## Slow file system", ""]
    out += [
        "Both trees of a pair behind slowfs (bench/slowfs.cpp), which answers each request",
        "%s ms after it arrives, many at once; every run on a fresh mount, so each pays for"
        % run.get("SLOWFS_LATENCY"),
        "every request again. The requests are those of one counted run of each. The floor",
        "of requests × latency / %s takes the fewer of vemro's and the floor program's, %s" % (c, c),
        "in flight at once.",
        "",
        "| workload | vemro command | vemro | its requests | floor program, best | its requests | "
        "requests × latency / %s | vemro / that | peer | peer median | vemro / peer |" % c,
        "| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | --- | ---: | ---: |",
    ]
    for wid, name, fmode, peer in run.slow_rows:
        v, p = run.med.get((wid, name)), run.med.get((wid, peer))
        f = slow_floor(run, wid, fmode, name)
        best = None
        for n in run.words("SLOWFS_FLOOR_THREADS"):
            m = run.med.get((wid, "%s %s" % (fmode, n)))
            if m is not None and (best is None or m < best[0]):
                best = (m, n)
        out.append(
            "| %s | `%s` | %s | %s | %s | %s | %s | %s | `%s` | %s | %s |"
            % (
                wid, name, time_or_dash(v), run.slow_requests.get((wid, name)) or "–",
                "%s (%s threads)" % (fmt_time(best[0]), best[1]) if best else "–",
                run.slow_requests.get((wid, fmode)) or "–", time_or_dash(f),
                fmt_ratio(v / f) if v is not None and f else "–", peer, time_or_dash(p),
                fmt_ratio(v / p) if v is not None and p is not None else "–",
            )
        )
    out.append("")
    out.append("vemro's maximum RSS on these is in the main table. A count of requests")
    out.append("is too high where the run was warned of forgotten entries.")
    return out


class Goals:
    """The goals table: each row a limit, the figure and whether it is met."""

    def __init__(self, run):
        self.run = run
        self.rows = []
        self.met = 0
        self.unmeasured = 0

    def row(self, description, limit, figure, verdict):
        if verdict == "met":
            self.met += 1
        elif verdict is None:
            self.unmeasured += 1
        self.rows.append("| %s | %s | %s | %s |" % (description, limit, figure, verdict or "not measured"))

    def ratio(self, description, limit, numerator, denominator, what=""):
        """Met when numerator / denominator is at most limit."""
        if numerator is None or not denominator:
            self.row(description, limit, "–", None)
            return
        r = numerator / denominator
        figure = "%s (%s / %s%s)" % (fmt_ratio(r), fmt_time(numerator), fmt_time(denominator),
                                     "; " + what if what else "")
        self.row(description, limit, figure, "met" if r <= limit else "not met")

    def peer(self, description, wid, vname, pname, limit):
        """vemro / a peer, timed in one hyperfine run."""
        self.ratio(description, limit, self.run.med.get((wid, vname)), self.run.med.get((wid, pname)))

    def floor(self, description, key, limit, how=""):
        """vemro / the floor's best, both from the floor's run of key."""
        best = floor_best(self.run, key, how)
        self.ratio(description, limit, self.run.med.get(("floor-" + key, "vemro")),
                   best[0] if best else None, "floor at " + floor_how(best[1]) if best else "")

    def worst(self, description, kinds, limit, pair):
        """Over the entries of the kinds, the worst ratio that pair gives."""
        worst = None
        count = 0
        for key, kind, _ in self.run.entries:
            if kind not in kinds:
                continue
            p = pair(key)
            if p is None:
                continue
            count += 1
            r = p[0] / p[1]
            if worst is None or r > worst[0]:
                worst = (r, key, p)
        if worst is None:
            self.row(description, limit, "–", None)
            return
        r, key, p = worst
        self.row(description, limit, "worst %s (%s: %s / %s; %d workloads)"
                 % (fmt_ratio(r), key, fmt_time(p[0]), fmt_time(p[1]), count),
                 "met" if r <= limit else "not met")

    def slow(self, wid, vname, fmode, pname, description, peer_limit=None):
        """vemro against the floor of requests, and against the peer if a
        limit is given."""
        f = slow_floor(self.run, wid, fmode, vname)
        c = self.run.get("SLOWFS_CONCURRENCY")
        fewest = slow_fewest(self.run, wid, fmode, vname)
        self.ratio("%s: vemro / (requests × latency / %s)" % (description, c), 1.5,
                   self.run.med.get((wid, vname)), f, "%d requests" % fewest if f else "")
        if peer_limit is not None:
            self.ratio("%s: vemro / `%s`" % (description, pname.split(" slow/")[0]), peer_limit,
                       self.run.med.get((wid, vname)), self.run.med.get((wid, pname)))

    def old_new(self, description, least):
        """Over every vemro command timed beside VEMRO_OLD, the lowest old /
        new: met when it is at least least (the new build no slower)."""
        worst = None
        count = 0
        for wid, name in self.run.old_rows:
            new, old = self.run.med.get((wid, name)), self.run.med.get((wid, "old " + name))
            if new is None or old is None or not new:
                continue
            count += 1
            if worst is None or old / new < worst[0]:
                worst = (old / new, wid, name, old, new)
        limit = "%s (at least)" % fmt_ratio(least)
        if worst is None:
            self.row(description, limit, "–", None)
            return
        r, wid, name, old, new = worst
        self.row(description, limit, "worst %s (%s, `%s`: %s / %s; %d commands)"
                 % (fmt_ratio(r), wid, name, fmt_time(old), fmt_time(new), count),
                 "met" if r >= least else "not met")

    def memory(self, description, limit_kib, limit):
        """The largest of every memory run: the main table's, the thread
        table's and the slow file system's."""
        worst = None
        for wid, name, kib, _ in self.run.rss("rss.tsv") + self.run.rss("thread-rss.tsv"):
            if kib is not None and (worst is None or kib > worst[0]):
                worst = (kib, "%s, %s" % (wid, name))
        if worst is None:
            self.row(description, limit, "–", None)
            return
        self.row(description, limit, "largest %s (%s)" % (fmt_mib(worst[0]), worst[1]),
                 "met" if worst[0] <= limit_kib else "not met")


def goals_table(run):
    med = run.med
    g = Goals(run)
    readers = "%s parallel readers (read floor)" % run.get("READERS")
    rclone = "rclone check -L --checkers 8"

    def pinned_pair(key):
        one, auto = med.get(("pinned-" + key, "VEMRO_THREADS=1")), med.get(("pinned-" + key, "automatic"))
        return (auto, one) if one is not None and auto is not None else None

    def one_thread_pair(key):
        v = med.get(("floor-" + key, "vemro 1 thread"), med.get(("threads-" + key, "1")))
        f = floor_best(run, key, "", True)
        return (v, f[0]) if v is not None and f else None

    def sixteen_four_pair(key):
        a, b = med.get(("threads-" + key, "16")), med.get(("threads-" + key, "4"))
        return (a, b) if a is not None and b is not None else None

    g.floor("warm identical source tree (3): vemro / floor", "3-src-same", 1.2)
    g.floor("warm CR LF tree (2): vemro / floor (compared as text)", "2-src-crlf", 1.2)
    g.floor("warm listing of the source tree (5b): vemro / floor", "5b-list-src", 1.2)
    g.floor("warm 100,000 small files (4): vemro / floor with plain system calls", "4-small-files", 1.2, "plain")
    g.floor("warm 100,000 small files (4): vemro / floor through io_uring", "4-small-files", 1.4, "uring")
    g.floor("warm 100,000 small files with `/f` (4): vemro / floor", "4-small-files-f", 1.5)
    g.worst("every warm workload at 1 thread: vemro / floor, both at 1 thread", ("warm", "big"), 1.25,
            one_thread_pair)
    g.floor("cold `/usr/include` pair (6): vemro / floor", "6-cold-include", 1.3)
    g.floor("cold 100,000 small files (7a): vemro / floor", "7a-cold-small", 1.3)
    g.worst("pinned to 2 cores, every workload: automatic / VEMRO_THREADS=1", ("warm", "big", "cold"), 1.05,
            pinned_pair)
    g.worst("pinned to 2 cores, cold workloads: automatic / VEMRO_THREADS=1", ("cold",), 0.5, pinned_pair)
    g.worst("every warm workload: VEMRO_THREADS=16 / VEMRO_THREADS=4", ("warm", "big"), 1.0, sixteen_four_pair)
    g.peer("warm 1 GiB pair (1): vemro / `diff -rq`", "1-big-file", "vemro big/A big/B", "diff -rq big/A big/B", 0.15)
    g.peer("warm 1 GiB pair (1): vemro / %s" % readers, "1-big-file", "vemro big/A big/B", readers, 2)
    g.slow("8a-slow-src", "vemro slow/src/A slow/src/C", "floor compare",
           rclone + " --download slow/src/A slow/src/C", "slow file system, source tree (8a)", 0.5)
    g.slow("8a-slow-src", "vemro /f slow/src/A slow/src/C", "floor sizes",
           rclone + " --size-only slow/src/A slow/src/C", "slow file system, source tree with `/f` (8a)", 0.5)
    g.slow("8b-slow-wide", "vemro slow/wide/A slow/wide/B", "floor compare", "", "slow file system, wide tree (8b)")
    g.memory("peak memory, every memory run", 65536, "64 MiB")
    if run.get("VEMRO_OLD"):
        g.old_new("every vemro command: old vemro / this one (VEMRO_OLD)", 0.97)
    # Goals against the peers from before the floor.
    g.peer("cold `/usr/include` pair (6): vemro / `diff -rq`", "6-cold-include", "vemro cold/A cold/B",
           "diff -rq cold/A cold/B", 0.2)
    g.peer("cold `/usr/include` pair (6): vemro / `rclone check --download`", "6-cold-include",
           "vemro cold/A cold/B", rclone + " --download cold/A cold/B", 0.5)
    g.peer("cold 100,000 small files (7a): vemro / `diff -rq`", "7a-cold-small", "vemro small/A small/B",
           "diff -rq small/A small/B", 0.2)
    g.peer("warm CR LF tree (2): vemro / `diff -rq --strip-trailing-cr`", "2-src-crlf", "vemro src/A src/B",
           "diff -rq --strip-trailing-cr src/A src/B", 0.2)
    g.peer("warm identical source tree (3): vemro / `diff -rq`", "3-src-same", "vemro src/A src/C",
           "diff -rq src/A src/C", 0.3)
    g.peer("warm 100,000 small files (4): vemro / `diff -rq`", "4-small-files", "vemro small/A small/B",
           "diff -rq small/A small/B", 0.3)
    g.peer("warm 100,000 small files with `/f` (4): vemro / `rsync -rn --size-only`", "4-small-files",
           "vemro /f small/A small/B", "rsync -rn --size-only --delete small/A/ small/B/", 0.3)
    g.peer("listing one 1 GiB file (5a): vemro / `cksum`", "5a-list-big", "vemro big/A", "cksum big/A/data.bin", 0.4)

    out = ["", "## Goals (medians of this run)", "",
           "Load average (1 min): %s at the start, %s at the end; %s cores."
           % (run.get("load_at_start"), run.get("load_at_end"), run.get("nproc")),
           "", "| goal | at most | figure | met |", "| --- | ---: | --- | --- |"]
    out += g.rows
    total = len(g.rows)
    out.append("")
    out.append("%d of %d goals met, %d not met, %d not measured."
               % (g.met, total, total - g.met - g.unmeasured, g.unmeasured))
    return out


def phases(run):
    line = "Time per phase:" + "".join(" %s %d s;" % (name, secs) for name, secs in run.phases)
    return ["", line + " total so far %s s (removing the data follows)." % run.get("elapsed")]


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: report.py RESULTS_DIR\n")
        return 2
    run = Run(argv[1])
    lines = header(run)
    for table in (medians_table, pinned_table, thread_table, old_table, floor_tables, slow_table,
                  goals_table, phases):
        lines += table(run)
    sys.stdout.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
