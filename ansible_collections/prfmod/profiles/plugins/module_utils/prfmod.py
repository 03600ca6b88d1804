# -*- coding: utf-8 -*-
# Copyright: the prfmod developers
# MIT License (see LICENSE in the prfmod repository)
"""Runs the managed host's prfmod on a command file and reads its JSON.

The modules never edit a profile themselves: every read, set and delete,
its check and its diff, is the tool's. What is done here is to write the
operation lines so that the tool's splitter gives back each term exactly as
meant, and to refuse, before anything runs, a name or value that a command
file cannot carry.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import tempfile

# Bytes that end or cut a command-file line: a line break, a NUL (the line
# is not run), a CR inside a line (the line is not run) and a Ctrl-Z (the
# end of the file).
_LINE_BREAKERS = (
    (u"\n", u"a line feed"),
    (u"\r", u"a carriage return"),
    (u"\x00", u"a NUL character"),
    (u"\x1a", u"a Ctrl-Z"),
)


class Refused(Exception):
    """A name or value that no operation line can carry as it is."""


def _extract(s):
    """One term off the front of `s`, as the tool's splitter takes it.

    Returns (term, rest); rest is None when nothing follows the term. A term
    that begins with a quote runs to the next quote of its kind and loses
    both; any other runs to the next blank. A backslash just before the
    character that would end the term keeps that character in the term.
    """
    quoted = s[:1] in (u"'", u'"')
    eop = s[0] if quoted else u" "
    start = 1 if quoted else 0
    i = start
    while i < len(s) and not (s[i] == eop and (i == start or s[i - 1] != u"\\")):
        i += 1
    term = s[start:i]
    if quoted and i < len(s) and s[i] == eop:
        i += 1
    rest = s[i + 1:] if i < len(s) else None
    return term, rest


def split_line(line):
    """The terms the tool takes from an operation line: at most four."""
    terms = []
    rest = line
    while rest is not None and len(terms) < 4:
        term, rest = _extract(rest)
        terms.append(term)
    return terms


def _unescaped(term, quote):
    """Whether `term` holds `quote` with no backslash just before it."""
    return any(c == quote and (i == 0 or term[i - 1] != u"\\") for i, c in enumerate(term))


def _candidates(term, last):
    """The ways to write `term`, plainest first."""
    forms = [term]
    for q in (u'"', u"'"):
        if term.endswith(u"\\") and last:
            # A quote after a backslash would not close the term; an open
            # quote runs to the end of the line, which ends it.
            forms.append(q + term)
        else:
            forms.append(q + term + q)
    return forms


def encode_term(term, last, what):
    """`term` written so that the splitter gives it back whole.

    `last` tells whether it ends the line. Raises Refused naming `what`
    when no form does.
    """
    for bad, name in _LINE_BREAKERS:
        if bad in term:
            raise Refused(u"%s holds %s, which a command-file line cannot carry" % (what, name))
    for form in _candidates(term, last):
        text = form if last else form + u" x"
        got, rest = _extract(text)
        if got == term and rest == (None if last else u"x"):
            return form
    if term.endswith(u"\\") and not last:
        raise Refused(u"%s ends in a backslash, which keeps the blank after it in the term" % what)
    raise Refused(u"%s holds a blank and both kinds of quote, which no quoting in a command "
                  u"file keeps whole" % what)


def _check_name(name, what):
    if name == u"":
        raise Refused(u"%s is empty" % what)


def operation_line(op, path, section, key=None, value=None):
    """One command-file line for `op` (set, delete, delete-section, read or
    list), checked by splitting it again as the tool will.

    Raises Refused when the line cannot say exactly this.
    """
    _check_name(section, u"the section name")
    if op in (u"set", u"delete", u"read"):
        _check_name(key, u"the key")
        if u"=" in key:
            raise Refused(u"the key %r holds '=', which would end it in an operation line" % key)
    if op == u"set":
        if value == u"":
            raise Refused(u"the key %r would be set to an empty value, which prfmod reads as a "
                          u"delete; use state=absent to delete it" % key)
        terms = [section, key + u"=" + value]
        names = [u"the section name", u"the value of %r" % key]
    elif op == u"delete":
        terms = [section, key + u"="]
        names = [u"the section name", u"the key %r" % key]
    elif op == u"delete-section":
        terms = [section + u"="]
        names = [u"the section name"]
    elif op == u"read":
        terms = [section, key]
        names = [u"the section name", u"the key %r" % key]
    elif op == u"list":
        if section.endswith(u"="):
            raise Refused(u"the section name %r ends in '=', which makes a listing a delete" % section)
        terms = [section]
        names = [u"the section name"]
    else:
        raise ValueError(op)
    if u"\\" in path:
        raise Refused(u"the path %r holds a backslash, which prfmod takes for a folder separator"
                      % path)
    terms.insert(0, path)
    names.insert(0, u"the path")
    line = u" ".join(encode_term(t, i + 1 == len(terms), names[i]) for i, t in enumerate(terms))
    if split_line(line) != terms:
        raise Refused(u"the operation line %r would not read back as meant" % line)
    return line


class Runner:
    """The managed host's prfmod, run on command files."""

    def __init__(self, module, relaxed=False):
        self.module = module
        self.relaxed = relaxed
        tool = module.params[u"prfmod"]
        if os.sep in tool:
            if not os.access(tool, os.X_OK):
                module.fail_json(msg=u"prfmod not found or not executable at %s" % tool)
            self.tool = tool
        else:
            self.tool = module.get_bin_path(tool, required=True)

    def run(self, lines, check=False, diff=False):
        """Runs `lines` as one command file; several lines as one transaction.

        Returns (rc, objects, stderr): the exit status, the JSON object of
        each line the tool ran, and its error stream.
        """
        fd, cmdfile = tempfile.mkstemp(prefix=u"prfmod-", suffix=u".cmd", dir=self.module.tmpdir)
        try:
            with os.fdopen(fd, "wb") as f:
                for line in lines:
                    f.write(line.encode("utf-8", "surrogateescape") + b"\n")
            args = [self.tool, u"--json", u"--verbose"]
            if check:
                args.append(u"--check")
            if diff:
                args.append(u"--diff")
            if self.relaxed:
                args.append(u"--relaxed")
            if len(lines) > 1:
                args.append(u"--atomic")
            args.append(u"@" + cmdfile)
            rc, out, err = self.module.run_command(args, encoding=None)
        finally:
            os.unlink(cmdfile)
        err = err.decode("utf-8", "replace")
        objects = []
        for raw in out.splitlines():
            if not raw.strip():
                continue
            try:
                obj = json.loads(raw.decode("utf-8"))
            except ValueError:
                obj = None
            if not isinstance(obj, dict) or u"result" not in obj:
                self.module.fail_json(
                    msg=u"%s wrote something other than JSON results: it needs the options --json, "
                        u"--check, --diff and --atomic" % self.tool,
                    rc=rc, stdout=out.decode("utf-8", "replace"), stderr=err)
            objects.append(obj)
        if rc != 0 and not objects:
            self.module.fail_json(msg=_stderr_reason(err) or
                                  u"%s failed with status %d and no result" % (self.tool, rc),
                                  rc=rc, stderr=err)
        return rc, objects, err


def _stderr_reason(err):
    """The tool's reason lines, without its banner."""
    lines = [ln for ln in err.splitlines() if ln.startswith(u"prfmod:")]
    return u"\n".join(lines)


def failure(objects):
    """The object of the line that failed, or None. In a transaction the
    lines before it fail too, as not written; the one that made them fail
    is the one to name."""
    failed = [obj for obj in objects
              if obj.get(u"status") == 1 and obj.get(u"result") in (u"refused", u"failed")]
    for obj in failed:
        if (obj.get(u"reason") or {}).get(u"code") != u"not-committed":
            return obj
    return failed[0] if failed else None


def reason_message(obj, fallback):
    reason = obj.get(u"reason") or {}
    return reason.get(u"message") or fallback
