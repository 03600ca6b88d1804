#!/usr/bin/env python3
"""The Ansible collection on a fleet of local hosts.

Builds the collection with ansible-galaxy as the README tells, installs it
into the work folder, checks what ansible-doc shows of its modules, then
runs fleet.yml on 24 hosts (local connection, each host's profiles in a
folder of its own, four forks):

  check run   nothing on disk moves; the hosts it calls changed are those
              the real run then changes
  first run   every host that can be changed is, with prfmod's own diff of
              exactly the changed lines; the profiles hold the golden text
              in their own encoding (UTF-8, UTF-8 with its mark, UTF-16 LE
              and BE); the host whose profile holds a NUL byte fails alone
              with prfmod's reason, and so do the two hosts whose settings
              hold one value that is refused, with nothing of their
              settings written
  second run  changed on none; no file's inode or times moved
  reads       values, listings and missing keys come back as data, on
              one host of each encoding
  a bump      check and real run on a third of the hosts agree, and only
              those hosts' profiles change

Exits 77 (a skip) with the reason when the prfmod under test cannot run a
check of a command file as one transaction with JSON results; the
collection's build and documentation are judged before that, whatever
prfmod was built.
"""

import argparse
import collections
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
HOSTS = 24
FORKS = 4
# Hosts that must fail, each with what makes it fail: the NUL byte in the
# profile, a value prfmod refuses, and a value no command-file line can carry.
NUL_HOST = "h22"
REFUSED_HOST = "h23"
UNCARRIED_HOST = "h24"
FAILING = (NUL_HOST, REFUSED_HOST, UNCARRIED_HOST)
ENCODINGS = ("utf8", "bom", "utf16le", "utf16be")
# The reads run on one host of each encoding.
READERS = ["h01", "h02", "h03", "h04"]


def host_names():
    return ["h%02d" % i for i in range(1, HOSTS + 1)]


def encode(text, encoding):
    """`text` (LF line ends) as the bytes of a profile in `encoding`, with
    CR LF line ends as prfmod writes them."""
    text = text.replace("\n", "\r\n")
    if encoding == "utf8":
        return text.encode("utf-8")
    if encoding == "bom":
        return b"\xef\xbb\xbf" + text.encode("utf-8")
    if encoding == "utf16le":
        return b"\xff\xfe" + text.encode("utf-16-le")
    return b"\xfe\xff" + text.encode("utf-16-be")


def decode(data):
    """A profile's text, its mark taken off, its lines without their ends."""
    if data[:2] == b"\xff\xfe":
        text = data[2:].decode("utf-16-le")
    elif data[:2] == b"\xfe\xff":
        text = data[2:].decode("utf-16-be")
    else:
        text = data.decode("utf-8", "replace").lstrip("\ufeff")
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()
    return [line.rstrip("\r") for line in lines]


def golden(name, **fields):
    with open(os.path.join(HERE, "data", name), encoding="utf-8") as f:
        return f.read().format(**fields)


class Report:
    """Counts checks; prints each failure, and a closing count."""

    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, what, detail=None):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print("FAIL: %s" % what)
            if detail is not None:
                print("      %s" % detail)
        return ok

    def equal(self, got, want, what):
        return self.check(got == want, what, "got %r, want %r" % (got, want))

    def close(self):
        print("%d passed, %d failed" % (self.passed, self.failed))
        return 1 if self.failed else 0


def skip(reason, report):
    print("%d passed (the collection and its documentation); the fleet skipped" % report.passed)
    print("SKIP: %s" % reason)
    sys.exit(SKIP)


def probe(prfmod, work, report):
    """Skips unless prfmod checks a two-line command file as one transaction
    and says so in JSON."""
    profile = os.path.join(work, "probe.ini")
    with open(profile, "wb") as f:
        f.write(b"[S]\r\nk=0\r\n")
    cmd = os.path.join(work, "probe.cmd")
    with open(cmd, "w") as f:
        f.write("%s S k=1\n%s S j=2\n" % (profile, profile))
    run = subprocess.run([prfmod, "--json", "--check", "--atomic", "@" + cmd],
                         capture_output=True)
    objects = []
    for line in run.stdout.splitlines():
        try:
            objects.append(json.loads(line))
        except ValueError:
            skip("%s does not write JSON results (--json): it wrote %r" % (prfmod, run.stdout[:80]),
                 report)
    results = [o.get("result") if isinstance(o, dict) else None for o in objects]
    if results != ["would-change", "would-change"]:
        reasons = [(o.get("reason") or {}).get("message") for o in objects if isinstance(o, dict)]
        skip("%s does not check a command file as one transaction (--check --atomic): results %r, "
             "reasons %r, status %d" % (prfmod, results, reasons, run.returncode), report)


class Fleet:
    def __init__(self, work, prfmod, collections_dir, report):
        self.work = work
        self.prfmod = prfmod
        self.report = report
        self.hosts = host_names()
        self.dirs = {h: os.path.join(work, "hosts", h) for h in self.hosts}
        self.env = dict(os.environ)
        self.env.update({
            "ANSIBLE_CONFIG": os.path.join(work, "ansible.cfg"),
            "ANSIBLE_COLLECTIONS_PATH": collections_dir,
            "ANSIBLE_STDOUT_CALLBACK": "record",
            "ANSIBLE_CALLBACK_PLUGINS": os.path.join(HERE, "callback_plugins"),
            "ANSIBLE_LOCAL_TEMP": os.path.join(work, "tmp", "local"),
            "ANSIBLE_REMOTE_TEMP": os.path.join(work, "tmp", "remote"),
            "ANSIBLE_NOCOLOR": "1",
        })

    def encoding(self, host):
        return ENCODINGS[self.hosts.index(host) % len(ENCODINGS)]

    def lay_out(self):
        """Each host's folder with its app.ini; the inventory; ansible.cfg."""
        base = golden("app.ini")
        inventory = {"all": {"vars": {
            "ansible_connection": "local",
            "ansible_python_interpreter": "{{ ansible_playbook_python }}",
            "prfmod_bin": self.prfmod,
        }, "children": {"fleet": {"hosts": {}}}}}
        hosts = inventory["all"]["children"]["fleet"]["hosts"]
        for h in self.hosts:
            os.makedirs(self.dirs[h])
            data = encode(base, self.encoding(h))
            if h == NUL_HOST:
                data = data.replace(b"Mode=old", b"Mode=\0old")
            with open(os.path.join(self.dirs[h], "app.ini"), "wb") as f:
                f.write(data)
            hosts[h] = {"profile_dir": self.dirs[h]}
        # Last in the transaction, so that the lines before it would have
        # changed the profile: a key line that reads as a section header,
        # which prfmod refuses, and a line feed, which no line can carry.
        hosts[REFUSED_HOST]["extra_settings"] = {"Schedule": {"[x": "y]"}}
        hosts[UNCARRIED_HOST]["extra_settings"] = {"Schedule": {"Note": "two\nlines"}}
        with open(os.path.join(self.work, "inventory.json"), "w") as f:
            json.dump(inventory, f, indent=1)
        with open(os.path.join(self.work, "ansible.cfg"), "w") as f:
            f.write("[defaults]\ninventory = %s\nforks = %d\nretry_files_enabled = False\n"
                    "[connection]\npipelining = True\n"
                    % (os.path.join(self.work, "inventory.json"), FORKS))

    def snapshot(self):
        """Every file of every host: its bytes, inode and times, and the
        names in each folder."""
        snap = {}
        for h in self.hosts:
            for name in sorted(os.listdir(self.dirs[h])):
                path = os.path.join(self.dirs[h], name)
                st = os.stat(path)
                with open(path, "rb") as f:
                    snap[(h, name)] = (f.read(), st.st_ino, st.st_mtime_ns, st.st_ctime_ns)
        return snap

    def play(self, playbook, check=False, diff=False, extra=None, limit=None):
        """Runs `playbook`; returns each host's task results and stats."""
        args = ["ansible-playbook", os.path.join(HERE, playbook)]
        if limit:
            args += ["--limit", ",".join(limit)]
        if check:
            args.append("--check")
        if diff:
            args.append("--diff")
        if extra:
            args += ["-e", json.dumps(extra)]
        run = subprocess.run(args, capture_output=True, env=self.env, cwd=self.work)
        try:
            out = json.loads(run.stdout)
        except ValueError:
            print(run.stdout.decode(errors="replace")[-3000:])
            print(run.stderr.decode(errors="replace")[-3000:])
            raise SystemExit("ansible-playbook %s gave no JSON (status %d)" % (playbook, run.returncode))
        tasks = collections.OrderedDict()
        for task in out["plays"][0]["tasks"]:
            tasks[task["task"]["name"]] = task["hosts"]
        return Play(tasks, out["stats"])


class Play:
    def __init__(self, tasks, stats):
        self.tasks = tasks
        self.stats = stats

    def changed(self):
        return {h for h, s in self.stats.items() if s.get("changed")}

    def failed(self):
        return {h for h, s in self.stats.items() if s.get("failures")}

    def failure(self, host):
        for results in self.tasks.values():
            r = results.get(host)
            if r and r.get("failed"):
                return r
        return None

    def diffs(self, host):
        """The diff text of each task on `host` that has one, in order."""
        return [t for t in self.task_diffs(host).values() if t]

    def task_diffs(self, host):
        """Each task's diff text on `host` ("" for none), by task."""
        texts = collections.OrderedDict()
        for name, results in self.tasks.items():
            r = results.get(host) or {}
            d = r.get("diff")
            texts[name] = "".join(one.get("prepared") or "" for one in
                                  (d if isinstance(d, list) else [d] if d else []))
        return texts


def apply_diff(lines, diff):
    """`lines` with the unified diff `diff` applied; raises ValueError when
    its context does not match. Every hunk must change something."""
    out = []
    pos = 0
    hunk = None
    for raw in diff.split("\n"):
        line = raw.rstrip("\r")
        if line.startswith("--- ") or line.startswith("+++ ") or line == "":
            continue
        if line.startswith("@@"):
            start = int(line.split()[1].split(",")[0].lstrip("-"))
            # An empty range names the line before it.
            if line.split()[1].endswith(",0"):
                start += 1
            out.extend(lines[pos:start - 1])
            pos = start - 1
            hunk = line
            continue
        if hunk is None:
            raise ValueError("text before the first hunk: %r" % line)
        tag, text = line[0], line[1:]
        if pos == 0 and tag in " -":
            # prfmod's diff of a UTF-8 profile with a mark shows the mark
            # at the start of the first line; the lines here never hold it.
            text = text[1:] if text.startswith("\ufeff") else text
        if tag in " -":
            if pos >= len(lines) or lines[pos] != text:
                raise ValueError("%s: %r does not match line %d %r" % (hunk, text, pos + 1,
                                 lines[pos] if pos < len(lines) else None))
            pos += 1
            if tag == " ":
                out.append(text)
        elif tag == "+":
            out.append(text)
        elif tag != "\\":
            raise ValueError("not a diff line: %r" % line)
    out.extend(lines[pos:])
    return out


def split_diffs(text):
    """The diffs of one task's text, one for each change prfmod made, in
    order: each starts with its own --- and +++ lines."""
    diffs = []
    lines = text.split("\n")
    for i, line in enumerate(lines):
        if line.startswith("--- ") and i + 1 < len(lines) and lines[i + 1].startswith("+++ "):
            diffs.append([])
        if diffs:
            diffs[-1].append(line)
    return ["\n".join(d) for d in diffs]


def changed_lines(diff):
    """The removed and the added lines of a diff, without context."""
    removed, added = [], []
    for line in diff.split("\n"):
        if line.startswith("-") and not line.startswith("--- "):
            removed.append(line[1:].rstrip("\r"))
        elif line.startswith("+") and not line.startswith("+++ "):
            added.append(line[1:].rstrip("\r"))
    return removed, added


def check_unmoved(report, before, after, what, hosts=None):
    """No file of `hosts` (all when None) gained, lost or changed a byte,
    its inode or its times."""
    keys = {k for k in set(before) | set(after) if hosts is None or k[0] in hosts}
    moved = sorted("%s/%s" % k for k in keys if before.get(k) != after.get(k))
    report.equal(moved, [], what)


def check_diffs(report, play, host, before, after, what):
    """The host's diffs, applied one after the other to the profiles it had,
    give the profiles it has; and they show no line that stayed."""
    texts = play.diffs(host)
    old = {n: decode(before[(host, n)][0]) for (h, n) in before if h == host}
    new = {n: decode(after[(host, n)][0]) for (h, n) in after if h == host}
    current = dict(old)
    for text in (one for task in texts for one in split_diffs(task)):
        name = os.path.basename(text.split("\n", 1)[0][4:].split("\t")[0].strip())
        try:
            current[name] = apply_diff(current.get(name, []), text)
        except ValueError as e:
            report.check(False, "%s: the diff of %s on %s applies" % (what, name, host), e)
            return
        removed, added = changed_lines(text)
        report.check(not set(removed) & set(added),
                     "%s: the diff of %s on %s shows only changed lines" % (what, name, host), text)
    changed = sorted(n for n in set(old) | set(new) if old.get(n) != new.get(n))
    report.equal(sorted(n for n in current if current[n] != old.get(n)), changed,
                 "%s: %s's diffs name the profiles that changed" % (what, host))
    for n in changed:
        report.equal(current.get(n), new.get(n),
                     "%s: %s's diffs of %s give the new profile" % (what, host, n))


def check_check_diffs(report, check, real, host, before, what):
    """A check run changes nothing, so each of its tasks' diffs starts from
    the profiles as they were; each must apply there and show the lines
    that the same task of the real run changed."""
    old = {n: decode(before[(host, n)][0]) for (h, n) in before if h == host}
    real_diffs = real.task_diffs(host)
    for task, text in check.task_diffs(host).items():
        current = dict(old)
        for one in split_diffs(text):
            name = os.path.basename(one.split("\n", 1)[0][4:].split("\t")[0].strip())
            try:
                current[name] = apply_diff(current.get(name, []), one)
            except ValueError as e:
                report.check(False, "%s: the diff of %s on %s applies" % (what, name, host), e)
        report.equal([changed_lines(d) for d in split_diffs(text)],
                     [changed_lines(d) for d in split_diffs(real_diffs.get(task, ""))],
                     "%s: %s's diff of %r shows the lines the real run changed" % (what, host, task))


def check_failures(report, play, fleet, what):
    report.equal(play.failed(), set(FAILING), "%s: the failing hosts" % what)
    nul = play.failure(NUL_HOST) or {}
    report.equal((nul.get("reason") or {}).get("code"), "nul-byte",
                 "%s: the NUL host fails with prfmod's reason" % what)
    report.equal(nul.get("msg"), (nul.get("reason") or {}).get("message"),
                 "%s: the NUL host's msg is prfmod's reason" % what)
    refused = play.failure(REFUSED_HOST) or {}
    report.equal((refused.get("reason") or {}).get("code"), "set-header",
                 "%s: the refused value fails with prfmod's reason" % what)
    report.equal(refused.get("line"), 6, "%s: the reason names the refused line" % what)
    uncarried = play.failure(UNCARRIED_HOST) or {}
    report.check("line feed" in (uncarried.get("msg") or ""),
                 "%s: a value no command-file line carries is refused by name" % what,
                 uncarried.get("msg"))


def run_fleet(fleet, report):
    good = set(fleet.hosts) - set(FAILING)
    fleet.lay_out()
    fresh = fleet.snapshot()

    check = fleet.play("fleet.yml", check=True, diff=True)
    after_check = fleet.snapshot()
    check_unmoved(report, fresh, after_check, "check run: no byte, inode or time moved")
    check_failures(report, check, fleet, "check run")
    first = fleet.play("fleet.yml", diff=True)
    after_first = fleet.snapshot()
    report.equal(first.changed(), good, "first run: changed on every host that can be changed")
    report.equal(check.changed(), first.changed(), "check run: the hosts it calls changed")
    check_failures(report, first, fleet, "first run")
    check_unmoved(report, fresh, after_first, "first run: the failing hosts' files stay",
                  hosts=set(FAILING))
    for h in sorted(good):
        enc = fleet.encoding(h)
        report.equal(after_first[(h, "app.ini")][0],
                     encode(golden("app-after.ini", host=h, version="4"), enc),
                     "first run: %s's app.ini (%s) holds the golden text" % (h, enc))
        report.equal(after_first[(h, "created.ini")][0],
                     encode(golden("created-after.ini", host=h), "utf8"),
                     "first run: %s's created.ini" % h)
        check_diffs(report, first, h, fresh, after_first, "first run")
        check_check_diffs(report, check, first, h, fresh, "check run")

    second = fleet.play("fleet.yml", diff=True)
    after_second = fleet.snapshot()
    report.equal(second.changed(), set(), "second run: changed on none")
    check_failures(report, second, fleet, "second run")
    check_unmoved(report, after_first, after_second, "second run: no byte, inode or time moved")
    report.equal(sum(len(second.diffs(h)) for h in fleet.hosts), 0, "second run: no diff")

    reads = fleet.play("read.yml", limit=READERS)
    for h in READERS:
        value = reads.tasks["A value"][h]
        report.equal((value.get("found"), value.get("value")), (True, "Sicherung für %s" % h),
                     "reads: %s's title (%s)" % (h, fleet.encoding(h)))
        listing = reads.tasks["A listing"][h]
        report.equal(listing.get("entries"), ["Start=23:00", "Days=Mon Tue Wed"],
                     "reads: %s's listing" % h)
        missing = reads.tasks["A missing key"][h]
        report.equal((missing.get("failed", False), missing.get("found"), missing.get("value")),
                     (False, False, None), "reads: %s's missing key" % h)
        nofile = reads.tasks["A missing profile"][h]
        report.equal((nofile.get("failed", False), nofile.get("found")), (False, False),
                     "reads: %s's missing profile" % h)
    report.equal(set(reads.stats), set(READERS), "reads: ran on the hosts asked")
    report.equal(reads.changed(), set(), "reads: changed on none")
    check_unmoved(report, after_second, fleet.snapshot(), "reads: no byte, inode or time moved")

    bumped = sorted(good)[::3]
    extra = {"bumped": bumped}
    bump_check = fleet.play("fleet.yml", check=True, diff=True, extra=extra)
    after_bump_check = fleet.snapshot()
    check_unmoved(report, after_second, after_bump_check, "bump check: no byte, inode or time moved")
    bump = fleet.play("fleet.yml", diff=True, extra=extra)
    after_bump = fleet.snapshot()
    report.equal(bump.changed(), set(bumped), "bump: changed on the bumped hosts")
    report.equal(bump_check.changed(), bump.changed(), "bump check: the hosts it calls changed")
    check_unmoved(report, after_second, after_bump, "bump: other hosts' files stay",
                  hosts=set(fleet.hosts) - set(bumped))
    for h in bumped:
        report.equal(after_bump[(h, "app.ini")][0],
                     encode(golden("app-after.ini", host=h, version="5"), fleet.encoding(h)),
                     "bump: %s's app.ini" % h)
        report.equal([changed_lines(t) for t in bump.diffs(h)], [(["Version=4"], ["Version=5"])],
                     "bump: %s's diff is the one changed line" % h)
        check_diffs(report, bump, h, after_second, after_bump, "bump")
        check_check_diffs(report, bump_check, bump, h, after_second, "bump check")


def build_collection(source, work, version, report):
    """The README's way: ansible-galaxy collection build, then install."""
    dist = os.path.join(work, "dist")
    run = subprocess.run(["ansible-galaxy", "collection", "build", source, "--output-path", dist],
                         capture_output=True, text=True)
    tarball = os.path.join(dist, "prfmod-profiles-%s.tar.gz" % version)
    if not report.check(run.returncode == 0 and os.path.exists(tarball),
                        "ansible-galaxy builds prfmod-profiles-%s.tar.gz" % version,
                        run.stdout + run.stderr):
        return None
    target = os.path.join(work, "collections")
    run = subprocess.run(["ansible-galaxy", "collection", "install", tarball, "-p", target],
                         capture_output=True, text=True)
    report.check(run.returncode == 0, "ansible-galaxy installs the collection", run.stdout + run.stderr)
    return target


def supported_parameters(module, env):
    """The parameters `module` accepts, from its own answer to one it does not."""
    run = subprocess.run(["ansible", "localhost", "-c", "local", "-m", module,
                          "-a", "path=/nonexistent section=s no_such_option=1",
                          "-e", "ansible_python_interpreter={{ ansible_playbook_python }}"],
                         capture_output=True, text=True, env=env)
    msg = run.stdout
    marker = "Supported parameters include: "
    if marker not in msg:
        return None
    # "create, key, ... value (dest, option)."
    names = msg.split(marker, 1)[1].split('"')[0].rstrip(".").replace("(", ",").replace(")", "")
    return {part.strip() for part in names.split(",") if part.strip()}


def check_docs(env, report):
    """ansible-doc renders every module; its options are the module's."""
    for module in ("prfmod.profiles.profile", "prfmod.profiles.profile_info"):
        text = subprocess.run(["ansible-doc", module], capture_output=True, text=True, env=env)
        report.check(text.returncode == 0 and "OPTIONS" in text.stdout and "EXAMPLES" in text.stdout
                     and "RETURN VALUES" in text.stdout,
                     "ansible-doc renders %s" % module, text.stderr[-2000:])
        run = subprocess.run(["ansible-doc", "--json", module], capture_output=True, text=True, env=env)
        try:
            doc = json.loads(run.stdout)[module]
        except (ValueError, KeyError):
            report.check(False, "ansible-doc --json %s" % module, run.stderr[-2000:])
            continue
        documented = set()
        for name, option in doc["doc"]["options"].items():
            documented.add(name)
            documented.update(option.get("aliases", []))
            report.check(bool(option.get("description")), "%s documents %s" % (module, name))
        report.equal(documented, supported_parameters(module, env),
                     "%s documents exactly the parameters it takes" % module)
        report.check(bool(doc.get("examples")) and bool(doc.get("return")),
                     "%s has examples and return values" % module)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prfmod", required=True)
    parser.add_argument("--collection", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    for tool in ("ansible-playbook", "ansible-galaxy", "ansible-doc"):
        if shutil.which(tool) is None:
            skip("%s not found (scripts/install-deps installs ansible-core)" % tool, Report())
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)

    # The collection and its documentation need no prfmod: they are judged
    # whatever prfmod was built.
    report = Report()
    collections_dir = build_collection(args.collection, args.work, args.version, report)
    if collections_dir is None:
        return report.close()
    fleet = Fleet(args.work, args.prfmod, collections_dir, report)
    check_docs(fleet.env, report)
    if report.failed:
        return report.close()
    probe(args.prfmod, args.work, report)
    run_fleet(fleet, report)
    return report.close()


if __name__ == "__main__":
    sys.exit(main())
