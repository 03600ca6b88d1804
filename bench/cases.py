#!/usr/bin/env python3
"""prfmod's benchmark cases, their runs and their report.

Called by bench/run once the tools are installed and prfmod is built. For
every profile size it times each case with hyperfine (prfmod, crudini,
`git config --file` and the machine's limit for that kind of operation in
one hyperfine run), measures the peak memory of every command with
/usr/bin/time -v, then writes the results block of performance.md and the
plot performance.png into the output directory.

Every write starts from a fresh copy of the profile (hyperfine --prepare; the
copy is made with dd conv=fsync, so no command pays for flushing it, and the
time of the copy is not counted). Reads run on the generated profile itself.
Everything runs with the page cache warm: the warm-up runs read the file.

crudini on the 90 MiB profile takes well over a minute a call and several
GiB of memory, so it runs once per case, under /usr/bin/time -v alone; the
table marks those figures as single runs.

Some cases are measured against another prfmod command rather than
against the peers (Case.against), each with the largest ratio that meets
its goal: sets and deletes that change nothing and the --check of a set
that would change the profile, against a read of the same key (each also
run once under strace and stat, since it must write nothing); a read with
--json or --verbose against the same read without it on the 4 KiB profile,
and with --relaxed on the 90 MiB one. They have a table of their own in
the results block, with the load average seen just before each ran.

The 4 MiB profile is also generated in UTF-16LE, with its mark. Reading its
last key is timed against the same read on the UTF-8 profile, and setting a
key against an fsync'ed dd copy of the UTF-16LE file; these results have a
block of their own in performance.md, which --utf16-only rewrites alone.
"""
import argparse
import datetime
import json
import os
import re
import shlex
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

SIZES = [("4 KiB", 4 << 10), ("4 MiB", 4 << 20), ("90 MiB", 90 << 20)]
BEGIN = "<!-- results: begin (written by bench/run) -->"
END = "<!-- results: end -->"
U16_BEGIN = "<!-- UTF-16 results: begin (written by bench/run) -->"
U16_END = "<!-- UTF-16 results: end -->"
U16_SIZE = SIZES[1]
MIB = 1024 * 1024


def log(*parts):
    print(*parts, flush=True)


def run(argv, **kw):
    return subprocess.run(argv, check=True, **kw)


# ---------------------------------------------------------------- profiles

class Profile:
    def __init__(self, label, size, scratch, utf16le=False):
        self.label = label + (" UTF-16LE" if utf16le else "")
        self.size = size
        self.utf16le = utf16le
        tag = "%d%s" % (size, "-utf16le" if utf16le else "")
        self.master = os.path.join(scratch, "profile-%s.ini" % tag)
        self.work = os.path.join(scratch, "work-%s.ini" % tag)
        self.ddcopy = os.path.join(scratch, "ddcopy-%s.ini" % tag)
        self.facts = None

    def ensure(self):
        """Generates the profile unless an up-to-date one is there already."""
        gen = os.path.join(HERE, "gen-profile")
        facts = self.master + ".facts"
        fresh = (os.path.exists(facts) and os.path.exists(self.master)
                 and os.path.getmtime(facts) >= os.path.getmtime(gen))
        if not fresh:
            log("generating the %s profile" % self.label)
            run([gen, str(self.size), self.master] + (["--utf16le"] if self.utf16le else []))
        with open(facts) as f:
            self.facts = json.load(f)
        self.bytes = os.path.getsize(self.master)

    def fresh_copy(self):
        return ["dd", "if=" + self.master, "of=" + self.work, "bs=1M", "conv=fsync", "status=none"]


# ------------------------------------------------------------------- cases

class Command:
    """One command of a case: a tool's way of doing the case's operation."""

    def __init__(self, tool, argv, prepare=None, ops=1, slow=False):
        self.tool = tool
        self.argv = argv
        self.prepare = prepare
        self.ops = ops  # operations the command does (command files)
        self.slow = slow  # one run under /usr/bin/time instead of hyperfine
        self.median = None
        self.runs = 0
        self.rss_kib = None


class Case:
    def __init__(self, key, title, kind, profile, commands, against=None, goal=None, quiet=False):
        self.key = key
        self.title = title
        self.kind = kind  # "read", "write" or "commands"
        self.profile = profile
        self.commands = commands
        # A case measured against another command of its own rather than
        # against the peers: the tool of that command, and the largest ratio
        # of the first command's time to it that meets the goal.
        self.against = against
        self.goal = goal
        # The first command must write nothing: no fsync, no rename, and the
        # profile keeps its inode and modification time.
        self.quiet = quiet
        self.load = None  # the load average just before the case ran
        self.untouched = None  # (kept, syscall counts) once checked, for quiet cases

    def get(self, tool):
        for c in self.commands:
            if c.tool == tool:
                return c
        return None


PEERS = ("crudini", "git config")
LIMITS = ("wc -l", "dd conv=fsync", "cat")
TOOLS = ["prfmod", "crudini", "git config", "wc -l", "dd conv=fsync", "cat"]


def read_cases(prf, p):
    f = p.facts
    small = p.size == SIZES[0][1]
    slow = not small and p.size >= SIZES[-1][1]

    def case(key, title, prfmod_args, crudini_args, git_args):
        cmds = [Command("prfmod", [prf, p.master] + prfmod_args),
                Command("crudini", ["crudini"] + crudini_args, slow=slow),
                Command("git config", ["git", "config", "--file", p.master] + git_args),
                Command("wc -l", ["wc", "-l", p.master])]
        if small:
            cmds.append(Command("cat", ["cat", p.master]))
        return Case(key, title, "read", p, cmds)

    ls, lk = f["last_section"], f["last_key"]
    fs, fk = f["first_section"], f["first_key"]
    ms = f["mid_section"]
    return [
        case("read-last", "read the last key of the last section",
             [ls, lk], ["--get", p.master, ls, lk], ["--get", "%s.%s" % (ls, lk)]),
        case("read-first", "read a key of the first section",
             [fs, fk], ["--get", p.master, fs, fk], ["--get", "%s.%s" % (fs, fk)]),
        case("list", "list a section (the middle one)",
             [ms], ["--get", "--format=lines", p.master, ms],
             ["--get-regexp", "^%s[.]" % ms.lower()]),
    ]


def write_cases(prf, p, scratch):
    f = p.facts
    small = p.size == SIZES[0][1]
    slow = not small and p.size >= SIZES[-1][1]
    w = p.work
    prep = p.fresh_copy()

    def case(key, title, prfmod_args, crudini_args, git_args):
        cmds = [Command("prfmod", [prf, w] + prfmod_args, prep),
                Command("crudini", ["crudini"] + crudini_args, prep, slow=slow),
                Command("git config", ["git", "config", "--file", w] + git_args, prep),
                Command("dd conv=fsync", ["dd", "if=" + w, "of=" + p.ddcopy, "bs=1M",
                                          "conv=fsync", "status=none"], prep)]
        if small:
            cmds.append(Command("cat", ["cat", w], prep))
        return Case(key, title, "write", p, cmds)

    ms, mk = f["mid_section"], f["mid_key"]
    ns, nk = f["new_section"], f["new_key"]
    return [
        case("set-existing", "set an existing key (middle section)",
             [ms, mk + "=bench-value"], ["--set", w, ms, mk, "bench-value"],
             ["%s.%s" % (ms, mk), "bench-value"]),
        case("set-new", "set a new key in a new section",
             [ns, nk + "=bench-value"], ["--set", w, ns, nk, "bench-value"],
             ["%s.%s" % (ns, nk), "bench-value"]),
        case("delete-section", "delete a section (the middle one)",
             [ms + "="], ["--del", w, ms], ["--remove-section", ms]),
    ]


def value_of(prf, p, section, key):
    return subprocess.run([prf, p.master, section, key], capture_output=True, text=True,
                          check=True).stdout[:-1]


def noop_cases(prf, p):
    """Sets and deletes that change nothing, and the dry run of a set that
    would change the profile, each against a read of the same key: the last
    key goes through the whole profile, a key of the middle section through
    half of it. None of them may write anything."""
    f = p.facts
    w = p.work
    prep = p.fresh_copy()
    out = []
    for where, s, k in (("", f["last_section"], f["last_key"]), ("-mid", f["mid_section"], f["mid_key"])):
        place = "the last key" if not where else "a key of the middle section"
        section = "the last section" if not where else "the middle section"
        value = value_of(prf, p, s, k)
        read = Command("read of the same key", [prf, w, s, k], prep)
        out.append(Case("set-same" + where, "set %s to the value it has" % place, "write", p,
                        [Command("prfmod", [prf, w, s, k + "=" + value], prep), read],
                        against="read of the same key", goal=1.2, quiet=True))
        # The read of an absent key, with a default so that it succeeds.
        out.append(Case("delete-absent" + where, "delete an absent key of %s" % section, "write", p,
                        [Command("prfmod", [prf, w, s, "NoSuchKey="], prep),
                         Command("read of the same key", [prf, w, s, "NoSuchKey", "none"], prep)],
                        against="read of the same key", goal=1.2, quiet=True))
    s, k = f["last_section"], f["last_key"]
    out.append(Case("check-set", "--check of a set that changes the last key", "write", p,
                    [Command("prfmod", [prf, "--check", w, s, k + "=bench-value"], prep),
                     Command("read of the same key", [prf, w, s, k], prep)],
                    against="read of the same key", goal=1.3, quiet=True))
    return out


def option_cases(prf, p):
    """What the front end's options add to a read of the last key: --json and
    --verbose on the small profile, where the process is most of the cost,
    --relaxed on the large one, where the scan is."""
    f = p.facts
    s, k = f["last_section"], f["last_key"]
    def with_option(key, opt, goal):
        return Case(key, "read the last key with %s" % opt, "read", p,
                    [Command("prfmod", [prf, opt, p.master, s, k]),
                     Command("the read without it", [prf, p.master, s, k])],
                    against="the read without it", goal=goal)

    out = []
    if p.size == SIZES[0][1]:
        out += [with_option("read-json", "--json", 1.05), with_option("read-verbose", "--verbose", 1.05)]
    if p.size == SIZES[-1][1]:
        out.append(with_option("read-relaxed", "--relaxed", 1.15))
    return out


# The cases run on each profile, in order: each builder takes (prfmod, the
# profile, the scratch directory) and returns its cases (none where a size
# does not apply). A new kind of case adds a builder here; one measured
# against a command of its own (Case.against) gets its row, its ratio and
# its figure in the results block without further code.
BUILDERS = [
    lambda prf, p, scratch: read_cases(prf, p),
    write_cases,
    lambda prf, p, scratch: noop_cases(prf, p),
    lambda prf, p, scratch: option_cases(prf, p),
]


def untouched(case, out_path):
    """Runs the case's prfmod set once more on a fresh copy: whether the
    profile kept its inode and modification time, and the fsync and rename
    calls that strace counted (None when strace could not run)."""
    c = case.get("prfmod")
    run(c.prepare)
    before = os.stat(case.profile.work)
    counts = count_syscalls(c.argv, None, out_path)
    after = os.stat(case.profile.work)
    kept = before.st_ino == after.st_ino and before.st_mtime_ns == after.st_mtime_ns
    return kept, counts


def utf16_cases(prf, p8, p16):
    """The UTF-16LE profile against what it is measured by: a read against
    the same read on the UTF-8 profile, a set against an fsync'ed copy of
    the UTF-16LE file."""
    f = p16.facts
    ls, lk = f["last_section"], f["last_key"]
    ms, mk = f["mid_section"], f["mid_key"]
    prep = p16.fresh_copy()
    return [
        Case("read-last-utf16", "read the last key of the last section", "read", p16,
             [Command("prfmod", [prf, p16.master, ls, lk]),
              Command("prfmod, UTF-8 profile", [prf, p8.master, ls, lk])]),
        Case("set-existing-utf16", "set an existing key (middle section)", "write", p16,
             [Command("prfmod", [prf, p16.work, ms, mk + "=bench-value"], prep),
              Command("dd conv=fsync", ["dd", "if=" + p16.work, "of=" + p16.ddcopy, "bs=1M",
                                        "conv=fsync", "status=none"], prep)]),
    ]


def command_file_case(prf, p, scratch, count, peer_counts):
    """`count` sets of existing keys in one command file; the peers, which
    have no command file, run the first of the same sets as a shell script
    of one call each."""
    cmds_path = os.path.join(scratch, "commands-%d.txt" % count)
    run([os.path.join(HERE, "gen-profile"), str(p.size), os.path.join(scratch, "cmdgen.ini"),
         "--commands", str(count), "--commands-out", cmds_path, "--profile-path", p.work])
    with open(cmds_path, newline="") as f:
        ops = [line.split(" ") for line in f.read().split("\r\n")]
    prep = p.fresh_copy()
    commands = [Command("prfmod", [prf, "@" + cmds_path], prep, ops=count)]
    for tool, n in zip(PEERS, peer_counts):
        script = os.path.join(scratch, "%s-ops-%d.sh" % (tool.split()[0], n))
        with open(script, "w") as out:
            out.write("set -e\n")
            for path, section, assignment in ops[:n]:
                key, value = assignment.split("=", 1)
                if tool == "crudini":
                    argv = ["crudini", "--set", path, section, key, value]
                else:
                    argv = ["git", "config", "--file", path, "%s.%s" % (section, key), value]
                out.write(" ".join(shlex.quote(a) for a in argv) + "\n")
        commands.append(Command(tool, ["sh", script], prep, ops=n))
    title = "command file of %s sets" % format(count, ",")
    return Case("commands", title, "commands", p, commands)


# ------------------------------------------------------------------ timing

def hyperfine(case, settings, json_path):
    timed = [c for c in case.commands if not c.slow]
    argv = ["hyperfine", "-N", "--style", "basic", "--export-json", json_path] + settings
    for c in timed:
        if c.prepare:
            argv += ["--prepare", " ".join(shlex.quote(a) for a in c.prepare)]
    for c in timed:
        argv += ["-n", c.tool, " ".join(shlex.quote(a) for a in c.argv)]
    run(argv)
    with open(json_path) as f:
        results = json.load(f)["results"]
    for c, r in zip(timed, results):
        c.median = r["median"]
        c.runs = len(r["times"])


def time_v(argv, prepare, out_path):
    """Runs argv once under /usr/bin/time -v. Returns (seconds, max RSS KiB)."""
    if prepare:
        run(prepare)
    run(["/usr/bin/time", "-v", "-o", out_path] + argv,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out_path) as f:
        text = f.read()
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): ([\d:.]+)", text).group(1)
    seconds = 0.0
    for part in wall.split(":"):
        seconds = seconds * 60 + float(part)
    return seconds, rss


def measure(case, settings, scratch):
    tag = "%s-%d" % (case.key, case.profile.size)
    case.load = os.getloadavg()[0]
    log("== %s, %s profile (load %.2f)" % (case.title, case.profile.label, case.load))
    hyperfine(case, settings, os.path.join(scratch, "results", tag + ".json"))
    for c in case.commands:
        seconds, rss = time_v(c.argv, c.prepare, os.path.join(scratch, "results", tag + ".time"))
        c.rss_kib = rss
        if c.slow:
            c.median, c.runs = seconds, 1
            log("  %s: %.1f s (one run)" % (c.tool, seconds))


def count_syscalls(argv, prepare, out_path):
    """Counts fsync and rename calls of one run with strace -c, or None."""
    if prepare:
        run(prepare)
    try:
        run(["strace", "-f", "-c", "-o", out_path, "-e", "trace=fsync,fdatasync,rename,renameat,renameat2"]
            + argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except (OSError, subprocess.CalledProcessError):
        return None
    counts = {}
    with open(out_path) as f:
        for line in f:
            m = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)\s*$", line)
            if m and m.group(2) != "total":
                counts[m.group(2)] = int(m.group(1))
    return counts


# ------------------------------------------------------------------ report

def fmt_time(s):
    if s is None:
        return "—"
    if s < 1e-3:
        return "%.0f µs" % (s * 1e6)
    if s < 1:
        return "%.2f ms" % (s * 1e3) if s < 0.01 else "%.1f ms" % (s * 1e3)
    return "%.2f s" % s


def fmt_ratio(r):
    if r is None:
        return "—"
    if r < 0.01:
        return "%.4f" % r
    return "%.2f" % r


def per_op(c):
    return None if c is None or c.median is None else c.median / c.ops


def ratio(case, tool):
    a, b = per_op(case.get("prfmod")), per_op(case.get(tool))
    return None if a is None or b is None else a / b


def cell(case, tool):
    c = case.get(tool)
    if c is None:
        return "—"
    text = fmt_time(per_op(c))
    if c.runs == 1:
        text += " (1 run)"
    if tool != "prfmod":
        text += " · %s" % fmt_ratio(ratio(case, tool))
    return text


def results_table(cases):
    tools = TOOLS
    head = "| case | profile | " + " | ".join(tools) + " |"
    rows = [head, "|" + "---|" * (len(tools) + 2)]
    for case in cases:
        if case.against:
            continue
        label = case.title
        if case.kind == "commands":
            label += " (time per operation)"
        rows.append("| %s | %s | " % (label, case.profile.label)
                    + " | ".join(cell(case, t) for t in tools) + " |")
    return "\n".join(rows)


def memory_table(cases):
    tools = TOOLS
    rows = ["| case | profile | " + " | ".join(tools) + " |", "|" + "---|" * (len(tools) + 2)]
    for case in cases:
        if case.against:
            continue
        cells = []
        for t in tools:
            c = case.get(t)
            cells.append("—" if c is None or c.rss_kib is None else "%.1f" % (c.rss_kib / 1024))
        rows.append("| %s | %s | %s |" % (case.title, case.profile.label, " | ".join(cells)))
    return "\n".join(rows)


def writes_seen(case):
    """What a quiet case's check found: the fsync and rename calls strace
    counted and whether the profile kept its inode and modification time;
    (text, whether it wrote nothing), or (None, None) when not checked."""
    if case.untouched is None:
        return None, None
    kept, counts = case.untouched
    parts, quiet = [], kept
    if counts is not None:
        fs = counts.get("fsync", 0) + counts.get("fdatasync", 0)
        rn = sum(v for k, v in counts.items() if k.startswith("rename"))
        parts.append("%d fsync, %d rename" % (fs, rn))
        quiet = quiet and fs == 0 and rn == 0
    parts.append("inode and mtime %s" % ("kept" if kept else "CHANGED"))
    return ", ".join(parts), quiet


def own_table(cases):
    """The cases measured against a command of their own, with their ratios."""
    rows = ["| case | profile | prfmod | measured against | ratio | goal | writes (strace) | load | "
            "peak memory: prfmod |", "|---|---|---|---|---|---|---|---|---|"]
    for c in cases:
        if not c.against:
            continue
        me, other = c.get("prfmod"), c.get(c.against)
        seen, _ = writes_seen(c)
        rows.append("| %s | %s | %s | %s: %s | %s | at most %.2f | %s | %s | %s |" % (
            c.title, c.profile.label, fmt_time(per_op(me)), other.tool, fmt_time(per_op(other)),
            fmt_ratio(ratio(c, c.against)), c.goal, seen or "—",
            "—" if c.load is None else "%.2f" % c.load,
            "—" if me.rss_kib is None else "%.1f MiB" % (me.rss_kib / 1024)))
    return "\n".join(rows)


def find(cases, key, size):
    for c in cases:
        if c.key == key and c.profile.size == size:
            return c
    return None


def figures(cases, durability, command_count):
    """Each figure to reach: (text, measured, met or None when not measured)."""
    small, large = SIZES[0][1], SIZES[-1][1]
    out = []

    for c in cases:
        if not c.against or c.goal is None:
            continue
        r = ratio(c, c.against)
        text = "%s, %s profile: at most %.2f × %s" % (c.title[0].upper() + c.title[1:], c.profile.label,
                                                       c.goal, c.get(c.against).tool)
        measured, met = (None if r is None else "%.2f ×" % r), (None if r is None else r <= c.goal)
        if c.quiet:
            text += ", writing nothing"
            seen, quiet = writes_seen(c)
            if seen:
                measured = "; ".join(x for x in (measured, seen) if x)
                met = None if met is None else met and quiet
        out.append((text, measured, met))

    c = find(cases, "read-last", large)
    r = ratio(c, "wc -l") if c else None
    out.append(("Read of the last key, %s profile: at most 1.3 × `wc -l`" % SIZES[-1][0],
                None if r is None else "%.2f ×" % r, None if r is None else r <= 1.3))

    a, b = find(cases, "read-first", large), find(cases, "read-first", small)
    r = per_op(a.get("prfmod")) / per_op(b.get("prfmod")) if a and b else None
    out.append(("Read of a key of the first section, %s profile: within 1.5 × the same read on the %s profile"
                % (SIZES[-1][0], SIZES[0][0]), None if r is None else "%.2f ×" % r,
                None if r is None else r <= 1.5))

    c = find(cases, "set-existing", large)
    r = ratio(c, "dd conv=fsync") if c else None
    out.append(("Set of an existing key, %s profile: at most 1.5 × the fsync'ed `dd` copy" % SIZES[-1][0],
                None if r is None else "%.2f ×" % r, None if r is None else r <= 1.5))

    rss = [c.get("prfmod").rss_kib for c in cases if c.get("prfmod").rss_kib is not None]
    worst = max(rss) if rss else None
    out.append(("Peak memory of every prfmod operation: at most 4 MiB",
                None if worst is None else "largest %.1f MiB" % (worst / 1024),
                None if worst is None else worst <= 4096))

    small_cases = [c for c in cases if c.profile.size == small and c.kind != "commands"]
    rs = [(ratio(c, "cat"), c.title) for c in small_cases if ratio(c, "cat") is not None]
    if rs:
        worst_r, worst_t = max(rs)
        out.append(("Any operation on the %s profile: at most 2 × `cat` of it" % SIZES[0][0],
                    "largest %.2f × (%s)" % (worst_r, worst_t), worst_r <= 2))

    c = find(cases, "commands", small)
    if c:
        rate = 1 / per_op(c.get("prfmod"))
        text = "%s sets/s" % format(int(rate), ",")
        if durability:
            fs = durability.get("fsync", 0) + durability.get("fdatasync", 0)
            rn = sum(v for k, v in durability.items() if k.startswith("rename"))
            text += "; %s fsync and %s rename calls for %s sets" % (
                format(fs, ","), format(rn, ","), format(command_count, ","))
        durable = durability is not None and durability.get("fsync", 0) >= command_count
        out.append(("Command file of %s sets, %s profile: at least 1,000 operations/s, every one durable"
                    % (format(command_count, ","), SIZES[0][0]), text,
                    rate >= 1000 and (durable if durability is not None else True)))

    behind = []
    for c in cases:
        for t in PEERS:
            r = ratio(c, t)
            if r is not None and r >= 1:
                behind.append("%s, %s (%s: %.2f ×)" % (c.title, c.profile.label, t, r))
    shared = [ratio(c, t) for c in cases for t in PEERS if ratio(c, t) is not None]
    out.append(("Ahead of crudini and `git config --file` on every case they share",
                ("behind on " + "; ".join(behind)) if behind else
                "ahead on all %d (largest ratio %.2f)" % (len(shared), max(shared)) if shared else None,
                None if not shared else not behind))
    return out


def machine():
    def sh(cmd):
        try:
            return subprocess.run(cmd, shell=True, capture_output=True, text=True).stdout.strip()
        except OSError:
            return ""
    model = sh("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2").strip()
    mem = sh("free -g | awk '/^Mem:/ {print $2}'")
    fs = sh("df -T %s | awk 'NR==2 {print $2, $1}'" % shlex.quote(ROOT))
    disk = sh("lsblk -dno NAME,SIZE,TYPE | awk '$3==\"disk\" && $2!=\"0B\" {print $1 \" (\" $2 \")\"; exit}'")
    kernel = sh("uname -r")
    parts = ["%s cores (%s)" % (os.cpu_count(), model or "unknown CPU"),
             "%s GiB of memory" % mem if mem else None,
             "file system %s" % fs if fs else None,
             "disk %s" % disk if disk else None,
             "Linux %s" % kernel if kernel else None]
    return ", ".join(p for p in parts if p)


def versions(prf):
    def first_line(argv):
        try:
            out = subprocess.run(argv, capture_output=True, text=True)
            return (out.stdout or out.stderr).strip().splitlines()[0]
        except (OSError, IndexError):
            return "?"
    return "; ".join([
        first_line(["hyperfine", "--version"]),
        first_line(["crudini", "--version"]),
        first_line(["git", "--version"]),
        first_line(["wc", "--version"]),
    ])


def run_facts(cases, settings, prf, loads, quick):
    """The lines that say when, where and on what a block's cases ran."""
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    lines = ["Last run: %s%s. Machine: %s." % (now, " (quick mode)" if quick else "", machine()),
             "Load average (1 min) at the start and end of the run: %.2f and %.2f; "
             "highest seen before a case: %.2f." % (loads[0], loads[-1], max(loads))]
    profiles = {}
    for c in cases:
        profiles[c.profile.label] = (c.profile.bytes, c.profile.facts["sections"])
    lines.append("Profiles: %s." % "; ".join("%s = %s bytes in %s sections" % (l, format(b, ","), format(n, ","))
                                             for l, (b, n) in profiles.items()))
    lines.append("Tools: %s. hyperfine settings: `%s`." % (versions(prf), " ".join(settings)))
    return lines


def render(cases, figs, settings, prf, loads, quick, command_count):
    lines = [BEGIN, ""] + run_facts(cases, settings, prf, loads, quick)
    lines.append("")
    peers = any(not c.against for c in cases)  # --only may leave out every case with peers
    if peers:
        lines.append("### Time (median)")
        lines.append("")
        lines.append("Each cell is the median time, then `·` and prfmod's time divided by that "
                     "command's time: below 1 prfmod is faster. For the command file the times "
                     "are per operation: prfmod runs all %s sets in one process, the peers run "
                     "as many of the same sets as their cell's script holds, one process each."
                     % format(command_count, ","))
        lines.append("")
        lines.append(results_table(cases))
        lines.append("")
    if any(c.against for c in cases):
        lines.append("### Against prfmod's own reads")
        lines.append("")
        lines.append("Each case against another prfmod command, timed side by side in one hyperfine run: "
                     "its ratio, the goal, what strace and stat saw of a run that must write nothing, "
                     "and the load average (1 min) just before it ran.")
        lines.append("")
        lines.append(own_table(cases))
        lines.append("")
    if peers:
        lines.append("### Peak memory (maximum resident set size, MiB)")
        lines.append("")
        lines.append(memory_table(cases))
        lines.append("")
    lines.append("### Figures")
    lines.append("")
    lines.append("| figure | measured | met |")
    lines.append("|---|---|---|")
    for text, measured, met in figs:
        lines.append("| %s | %s | %s |" % (text, measured or "not measured",
                                          "—" if met is None else "yes" if met else "**no**"))
    lines.append("")
    lines.append("![Time against profile size](performance.png)")
    lines.append("")
    lines.append(END)
    return "\n".join(lines) + "\n"


def render_utf16(cases, settings, prf, loads, quick):
    lines = [U16_BEGIN, ""] + run_facts(cases, settings, prf, loads, quick)
    lines += ["", "| case | profile | prfmod | measured against | ratio | peak memory: prfmod | "
              "peak memory: the other |", "|---|---|---|---|---|---|---|"]
    for c in cases:
        me, other = c.commands[0], c.commands[1]
        lines.append("| %s | %s | %s | %s: %s | %s | %.1f MiB | %.1f MiB |" % (
            c.title, c.profile.label, fmt_time(me.median), other.tool, fmt_time(other.median),
            fmt_ratio(me.median / other.median), me.rss_kib / 1024, other.rss_kib / 1024))
    # Each figure of a case that ran (--only may leave one out).
    goals = {"read-last-utf16": ("Read of the last key: at most 2 × the same read on the UTF-8 profile", 2),
             "set-existing-utf16": ("Set of an existing key: at most 1.5 × the fsync'ed `dd` copy of the "
                                    "UTF-16LE file", 1.5)}
    figs = []
    for c in cases:
        text, goal = goals[c.key]
        r = c.commands[0].median / c.commands[1].median
        figs.append((text, "%.2f ×" % r, r <= goal))
    worst = max(c.commands[0].rss_kib for c in cases)
    figs.append(("Memory stays flat: peak of prfmod on the UTF-16LE profile at most 4 MiB, as for every operation",
                 ", ".join("%s %.1f MiB" % ("read" if c.kind == "read" else "set", c.commands[0].rss_kib / 1024)
                           for c in cases), worst <= 4096))
    lines += ["", "| figure | measured | met |", "|---|---|---|"]
    for text, measured, met in figs:
        lines.append("| %s | %s | %s |" % (text, measured, "yes" if met else "**no**"))
    lines += ["", U16_END]
    return "\n".join(lines) + "\n"


def write_block(out_dir, block, begin=BEGIN, end=END):
    path = os.path.join(out_dir, "performance.md")
    if os.path.exists(path):
        with open(path) as f:
            text = f.read()
        if begin in text and end in text:
            head, rest = text.split(begin, 1)
            tail = rest.split(end, 1)[1]
            text = head + block.rstrip("\n") + tail
        else:
            text = text.rstrip("\n") + "\n\n" + block
    else:
        text = "# prfmod performance\n\n" + block
    with open(path, "w") as f:
        f.write(text)
    return path


def plot(cases, out_dir, scratch):
    panels = [("read-last", "Read the last key of the last section", ["prfmod", "crudini", "git config", "wc -l", "cat"]),
              ("read-first", "Read a key of the first section", ["prfmod", "crudini", "git config", "wc -l", "cat"]),
              ("set-existing", "Set an existing key", ["prfmod", "crudini", "git config", "dd conv=fsync", "cat"])]
    styles = {"prfmod": "lc rgb '#1b7837' pt 7 lw 2", "crudini": "lc rgb '#d6604d' pt 5 lw 2",
              "git config": "lc rgb '#4393c3' pt 9 lw 2", "wc -l": "lc rgb '#555555' pt 6 dt 2 lw 2",
              "dd conv=fsync": "lc rgb '#555555' pt 4 dt 2 lw 2", "cat": "lc rgb '#999999' pt 12 lw 2"}
    gp = ["set terminal pngcairo size 1500,520 font ',10'",
          "set output '%s'" % os.path.join(out_dir, "performance.png"),
          "set multiplot layout 1,3 title 'prfmod against its peers and the machine (median time, log scales)'",
          "set logscale xy", "set grid", "set key top left",
          "set xlabel 'profile size'", "set ylabel 'time (s)'",
          "set format y '10^{%T}'",
          "set xtics (" + ", ".join("'%s' %d" % (l, s) for l, s in SIZES) + ")",
          "set xrange [%d:%d]" % (SIZES[0][1] / 2, SIZES[-1][1] * 2)]
    for key, title, tools in panels:
        series = []
        for t in tools:
            pts = [(c.profile.bytes, per_op(c.get(t))) for c in cases
                   if c.key == key and c.get(t) is not None and c.get(t).median is not None]
            if pts:
                series.append((t, sorted(pts)))
        if not series:
            continue
        gp.append("set title '%s'" % title)
        gp.append("plot " + ", ".join("'-' using 1:2 with linespoints %s title '%s'" % (styles[t], t)
                                      for t, _ in series))
        for _, pts in series:
            gp.extend("%d %.9g" % p for p in pts)
            gp.append("e")
    gp.append("unset multiplot")
    script = os.path.join(scratch, "performance.gp")
    with open(script, "w") as f:
        f.write("\n".join(gp) + "\n")
    run(["gnuplot", script])


# -------------------------------------------------------------------- main

def main():
    ap = argparse.ArgumentParser(description="prfmod's benchmark cases")
    ap.add_argument("--prfmod", required=True, help="the prfmod binary to time")
    ap.add_argument("--quick", action="store_true", help="the 4 KiB profile only, few runs")
    ap.add_argument("--only", help="run only these cases (keys separated by commas, e.g. read-last,set-same)")
    ap.add_argument("--out", default=os.path.join(ROOT, "docs"), help="where performance.md and the plot go")
    ap.add_argument("--scratch", default=os.path.join(ROOT, "build", "bench-scratch"),
                    help="where the profiles and raw results go")
    ap.add_argument("--utf16-only", action="store_true",
                    help="only the UTF-16LE cases; rewrites only their block of performance.md")
    args = ap.parse_args()

    os.makedirs(os.path.join(args.scratch, "results"), exist_ok=True)
    os.makedirs(args.out, exist_ok=True)
    scratch = os.path.abspath(args.scratch)
    if args.quick:
        sizes = SIZES[:1]
        settings = ["--warmup", "1", "--runs", "3"]
        command_count, peer_counts = 200, (5, 20)
    else:
        sizes = SIZES
        settings = ["--warmup", "2", "--min-runs", "5"]
        command_count, peer_counts = 10000, (100, 1000)

    loads = [os.getloadavg()[0]]
    cases = []
    durability = None
    for label, size in ([] if args.utf16_only else sizes):
        p = Profile(label, size, scratch)
        p.ensure()
        chosen = [c for build in BUILDERS for c in build(args.prfmod, p, scratch)]
        if args.only:
            chosen = [c for c in chosen if c.key in args.only.split(",")]
        for case in chosen:
            loads.append(os.getloadavg()[0])
            measure(case, settings, scratch)
            cases.append(case)
            if case.quiet:
                case.untouched = untouched(case, os.path.join(scratch, "results",
                                                              "strace-%s-%d.txt" % (case.key, size)))
        if size == SIZES[0][1] and not args.only:
            case = command_file_case(args.prfmod, p, scratch, command_count, peer_counts)
            loads.append(os.getloadavg()[0])
            measure(case, settings, scratch)
            cases.append(case)
            c = case.get("prfmod")
            durability = count_syscalls(c.argv, c.prepare, os.path.join(scratch, "results", "strace.txt"))
    loads.append(os.getloadavg()[0])

    # The UTF-16LE cases: on the 4 MiB profile, on the 4 KiB one in quick mode.
    u16_loads = [os.getloadavg()[0]]
    u16 = []
    label, size = SIZES[0] if args.quick else U16_SIZE
    p8, p16 = Profile(label, size, scratch), Profile(label, size, scratch, utf16le=True)
    p8.ensure()
    p16.ensure()
    chosen = utf16_cases(args.prfmod, p8, p16)
    if args.only:
        chosen = [c for c in chosen if c.key in args.only.split(",")]
    for case in chosen:
        u16_loads.append(os.getloadavg()[0])
        measure(case, settings, scratch)
        u16.append(case)
    u16_loads.append(os.getloadavg()[0])

    written = []
    if cases:
        figs = figures(cases, durability, command_count)
        block = render(cases, figs, settings, args.prfmod, loads, args.quick, command_count)
        written.append(write_block(args.out, block))
        plot(cases, args.out, scratch)
        written.append(os.path.join(args.out, "performance.png"))
        log("")
        log(block)
    if u16:
        u16_block = render_utf16(u16, settings, args.prfmod, u16_loads, args.quick)
        path = write_block(args.out, u16_block, U16_BEGIN, U16_END)
        if path not in written:
            written.append(path)
        log("")
        log(u16_block)
    # The transaction cases: a driver and a block of their own.
    if not (args.quick or args.only or args.utf16_only):
        run([os.path.join(HERE, "txn"), "--out", args.out, "--scratch", scratch])
        written.append("the transaction block")
    log("wrote %s" % " and ".join(written))
    return 0


if __name__ == "__main__":
    sys.exit(main())
