#!/usr/bin/env python3
"""The collection's operation lines against the real prfmod's splitter.

The modules hand names and values to prfmod in command files. Each case
below is written by the collection's own line writer, run by the real
prfmod, and the profile must then hold exactly the header and key line
meant. What the writer refuses must be what no line can carry: each form a
line could take is run too, and none may give the line meant.
"""

import argparse
import importlib.util
import os
import shutil
import subprocess
import sys
import unittest

ARGS = None

# (section, key, value): names and values that a line must carry whole.
CARRIED = [
    ("S", "k", "v"),
    ("S", "k", "a b"),
    ("S", "k", "a  b"),
    ("S", "k", " lead"),
    ("S", "k", "a=b=c"),
    ("S", "k", "tab\there"),
    ("S", "k", "-f \"ops\" -t -i"),
    ("S", "k", "it's fine"),
    ("S", "k", "\"quoted\""),
    ("S", "k", "say \\\"hi\\\" it's"),
    ("S", "k", "a\\ b"),
    ("S", "Dir", "C:\\Program Files\\App\\"),
    ("S", "Root", "C:\\"),
    ("S", "my key", "v"),
    ("S", "'k", "v"),
    ("Mail Report", "To", "ops@example.com"),
    ("remote \"origin\"", "url", "/srv/git/app.git"),
    ("it's", "k", "v"),
    ("\"s\"", "k", "v"),
    ("'s", "k", "v"),
    ("a=", "k", "v"),
    ("Größe", "Schlüssel", "Wert für Grüße"),
]

# (section, key, value, what the refusal must name)
REFUSED = [
    ("S", "k", "a \"b\" it's", "both kinds of quote"),
    ("S\\", "k", "v", "backslash"),
    ("S", "a=b", "v", "'='"),
    ("S", "k", "", "empty value"),
    ("S", "", "v", "empty"),
    ("S", "k", "two\nlines", "line feed"),
    ("S", "k", "cr\rhere", "carriage return"),
    ("S", "k", "nul\0here", "NUL"),
    ("S", "k", "end\x1ahere", "Ctrl-Z"),
    ("my \"s\" it's", "k", "v", "both kinds of quote"),
]


def load_writer(path):
    spec = importlib.util.spec_from_file_location("prfmod_lines", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class CommandLines(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.w = load_writer(ARGS.module_utils)
        shutil.rmtree(ARGS.work, ignore_errors=True)
        # A blank in the folder's name, so that the path term needs quotes.
        cls.dir = os.path.join(ARGS.work, "fleet host")
        os.makedirs(cls.dir)

    def fresh_profile(self):
        path = os.path.join(self.dir, "p.ini")
        with open(path, "wb") as f:
            f.write(b"[Keep]\r\nx=1\r\n")
        return path

    def run_lines(self, lines):
        cmd = os.path.join(ARGS.work, "c.cmd")
        with open(cmd, "wb") as f:
            for line in lines:
                f.write(line.encode("utf-8") + b"\r\n")
        return subprocess.run([ARGS.prfmod, "@" + cmd], capture_output=True)

    def profile_lines(self, path):
        with open(path, "rb") as f:
            return f.read().decode("utf-8").split("\r\n")

    def test_carried_names_and_values_reach_the_profile_whole(self):
        for section, key, value in CARRIED:
            with self.subTest(section=section, key=key, value=value):
                path = self.fresh_profile()
                line = self.w.operation_line("set", path, section, key, value)
                run = self.run_lines([line])
                self.assertEqual(run.returncode, 0, line)
                lines = self.profile_lines(path)
                self.assertIn("[%s]" % section, lines, line)
                self.assertEqual(lines[lines.index("[%s]" % section) + 1], "%s=%s" % (key, value), line)

    def test_reads_deletes_and_listings_name_what_was_set(self):
        for section, key, value in CARRIED:
            with self.subTest(section=section, key=key, value=value):
                path = self.fresh_profile()
                self.assertEqual(self.run_lines([
                    self.w.operation_line("set", path, section, key, value),
                    self.w.operation_line("set", path, section, "other", "o"),
                ]).returncode, 0)
                if not section.endswith("="):
                    listing = self.run_lines([self.w.operation_line("list", path, section)])
                    self.assertEqual(listing.stdout.decode("utf-8").split("\n"),
                                     ["%s=%s" % (key, value), "other=o", ""])
                read = self.run_lines([self.w.operation_line("read", path, section, "other")])
                self.assertEqual(read.stdout, b"o\n")
                self.assertEqual(self.run_lines([self.w.operation_line("delete", path, section, key)])
                                 .returncode, 0)
                self.assertNotIn("%s=%s" % (key, value), self.profile_lines(path))
                self.assertIn("other=o", self.profile_lines(path))
                self.assertEqual(self.run_lines([self.w.operation_line("delete-section", path, section)])
                                 .returncode, 0)
                self.assertEqual(self.profile_lines(path), ["[Keep]", "x=1", ""])

    def test_refused_names_and_values_say_why(self):
        path = os.path.join(self.dir, "p.ini")
        for section, key, value, why in REFUSED:
            with self.subTest(section=section, key=key, value=value):
                with self.assertRaises(self.w.Refused) as refused:
                    self.w.operation_line("set", path, section, key, value)
                self.assertIn(why, str(refused.exception))

    def test_no_form_of_a_refused_term_carries_it(self):
        # Only the refusals for quoting: a line could be written, but none
        # reads back as meant.
        for section, key, value, why in REFUSED:
            if why not in ("both kinds of quote", "backslash"):
                continue
            terms = [section, key + "=" + value]
            for i, term in enumerate(terms):
                try:
                    self.w.encode_term(term, i == 1, "")
                    continue
                except self.w.Refused:
                    pass
                for form in self.w._candidates(term, i == 1):
                    path = self.fresh_profile()
                    others = [self.w.encode_term(t, j == 1, "") if j != i else form
                              for j, t in enumerate(terms)]
                    with self.subTest(term=term, form=form):
                        self.run_lines([" ".join(['"%s"' % path] + others)])
                        lines = self.profile_lines(path)
                        self.assertFalse("[%s]" % section in lines and "%s=%s" % (key, value) in lines,
                                         form)

    def test_a_listing_of_a_section_named_with_a_final_equals_sign_is_refused(self):
        # Its line would delete the section.
        with self.assertRaises(self.w.Refused):
            self.w.operation_line("list", "/p.ini", "a=")

    def test_a_path_with_a_backslash_is_refused(self):
        with self.assertRaises(self.w.Refused):
            self.w.operation_line("set", "/srv/a\\b.ini", "S", "k", "v")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--prfmod", required=True)
    parser.add_argument("--module-utils", required=True)
    parser.add_argument("--work", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)
