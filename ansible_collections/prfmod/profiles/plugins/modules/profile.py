#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: the prfmod developers
# MIT License (see LICENSE in the prfmod repository)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: profile
short_description: Set and delete keys and sections of Windows-style profiles with prfmod
description:
  - Sets or deletes a key, deletes a section, or applies a whole mapping of settings as one
    transaction, in a Windows-style profile (INI file) on the managed host, by running the
    host's C(prfmod).
  - Every other byte of the profile stays as it was, and so do its encoding (UTF-8 with or
    without its byte-order mark, UTF-16 with its mark), its owner, group, mode, ACL and
    extended attributes. A run that changes nothing writes nothing, so the profile keeps its
    inode and times.
  - C(changed) is prfmod's own result. Check mode runs prfmod with C(--check) and diff mode
    with C(--diff), so both come from the same engine as the real run, which stops short of
    writing in check mode.
  - A failure reports prfmod's reason as C(msg).
version_added: 1.1.0
extends_documentation_fragment:
  - prfmod.profiles.common
options:
  section:
    description:
      - The section to change. Required unless I(settings) names the sections.
  key:
    description:
      - The key to set or delete. Without it, I(state=absent) deletes the whole I(section).
  value:
    description:
      - The value to set, written exactly as given, with no blanks or quotes added.
      - A read of it takes one quote off each end and the blanks off its end, as prfmod
        reads every value.
      - Numbers are written as their text; a boolean is refused (quote it in YAML).
      - An empty value is refused, since prfmod's C(key=) deletes the key; delete it with I(state=absent).
    type: raw
  state:
    description:
      - C(present) sets I(key) to I(value), or applies I(settings).
      - C(absent) deletes I(key) from I(section), or the whole I(section) when no key is given.
      - Deleting from a profile that does not exist succeeds with nothing changed.
    type: str
    choices: [ absent, present ]
    default: present
  settings:
    description:
      - Several changes applied as one transaction (prfmod's C(--atomic)), in the order given.
        If any of them fails, or is refused, the profile is left as it was.
      - With I(section), a mapping of keys to values.
        Without it, a mapping of section names to such mappings.
      - A key mapped to C(null) is deleted; a section mapped to C(null) is deleted whole.
      - Cannot be combined with I(key), I(value) or I(state=absent).
    type: dict
  create:
    description:
      - Create the profile, empty, when it does not exist, before prfmod changes it (prfmod
        itself never creates a profile). Without it, changing a missing profile fails.
      - In check mode nothing is created; the changes are checked against an empty profile.
      - The new file gets the mode the umask leaves of 0666. If the change then fails, the
        created file is removed again.
    type: bool
    default: false
attributes:
  check_mode:
    support: full
    description: Runs prfmod with C(--check); nothing is written, created or locked beyond the run.
  diff_mode:
    support: full
    description: The diff is prfmod's own (C(--diff)), of the decoded text for a UTF-16 profile.
seealso:
  - module: prfmod.profiles.profile_info
'''

EXAMPLES = r'''
- name: Set one key
  prfmod.profiles.profile:
    path: /etc/backup/job.ini
    section: Schedule
    key: Start
    value: "23:00"

- name: Delete a key
  prfmod.profiles.profile:
    path: /etc/backup/job.ini
    section: General
    key: Verbose
    state: absent

- name: Delete a whole section
  prfmod.profiles.profile:
    path: /etc/backup/job.ini
    section: Paths
    state: absent

- name: Several keys of several sections, all or none
  prfmod.profiles.profile:
    path: /etc/backup/job.ini
    settings:
      General:
        Title: Nightly backup of {{ inventory_hostname }}
        Verbose: null          # deleted
      Schedule:
        Start: "23:00"
        Days: Mon Tue Wed Thu Fri
      Old: null                # the whole section deleted

- name: Keys of one section, in a php.ini-style file, creating it when missing
  prfmod.profiles.profile:
    path: /etc/app/app.ini
    section: Database
    relaxed: true
    create: true
    settings:
      host: db.example.com
      port: 5432

- name: A prfmod outside PATH
  prfmod.profiles.profile:
    path: /srv/app/app.ini
    section: Mail
    key: To
    value: ops@example.com
    prfmod: /opt/prfmod/bin/prfmod
'''

RETURN = r'''
path:
  description: The profile's path, made absolute.
  returned: always
  type: str
  sample: /etc/backup/job.ini
created:
  description: Whether the module created the empty profile before the change.
  returned: always
  type: bool
  sample: false
results:
  description:
    - prfmod's JSON result of each operation line it ran, in order (its C(--json) output).
    - Each holds C(op), C(file), C(section), C(key), C(value), C(status), C(result)
      (C(changed), C(unchanged), C(would-change), C(refused), C(failed)) and, where there is
      one, C(reason) and C(diff).
  returned: when prfmod ran
  type: list
  elements: dict
  sample:
    - op: set
      file: /etc/backup/job.ini
      section: Schedule
      key: Start
      value: "23:00"
      status: 0
      result: changed
      line: 1
reason:
  description: prfmod's reason for the failure, with its code and, where they apply, the
    offset or line of the refused content.
  returned: failure, when prfmod gave one
  type: dict
  sample:
    code: nul-byte
    message: "a NUL byte at offset 12"
    offset: 12
line:
  description: The operation line (from 1, in the order of I(settings)) that failed.
  returned: failure, when prfmod gave one
  type: int
  sample: 3
'''

import errno
import os

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.six import integer_types, string_types
from ansible_collections.prfmod.profiles.plugins.module_utils.prfmod import (
    Refused, Runner, failure, operation_line, reason_message)


def text_value(value, what):
    """A value from the play as the text to write; None stays None."""
    if value is None or isinstance(value, string_types):
        return value
    if isinstance(value, bool):
        raise Refused(u"%s is a boolean; quote it so that YAML keeps it as text" % what)
    if isinstance(value, integer_types + (float,)):
        return u"%s" % value
    raise Refused(u"%s is a %s, not text" % (what, type(value).__name__))


def settings_ops(section, settings):
    """The operations of a `settings` mapping, in its order."""
    ops = []
    if section is not None:
        groups = [(section, settings)]
    else:
        groups = list(settings.items())
    for name, keys in groups:
        if keys is None:
            ops.append((u"delete-section", name, None, None))
            continue
        if not isinstance(keys, dict):
            raise Refused(u"settings of section %r is not a mapping of keys to values; without "
                          u"`section`, settings maps section names to such mappings" % name)
        for key, value in keys.items():
            if isinstance(value, dict):
                raise Refused(u"the value of %r in %r is a mapping; with `section`, settings maps "
                              u"keys to values" % (key, name))
            value = text_value(value, u"the value of %r in %r" % (key, name))
            ops.append((u"delete" if value is None else u"set", name, key, value))
    return ops


def wanted_ops(module):
    """The operations the task asks for: (op, section, key, value) each."""
    p = module.params
    if p[u"settings"] is not None:
        return settings_ops(p[u"section"], p[u"settings"])
    if p[u"section"] is None:
        module.fail_json(msg=u"section is required unless settings names the sections")
    if p[u"state"] == u"absent":
        if p[u"key"] is None:
            return [(u"delete-section", p[u"section"], None, None)]
        return [(u"delete", p[u"section"], p[u"key"], None)]
    if p[u"key"] is None or p[u"value"] is None:
        module.fail_json(msg=u"state=present needs key and value, or settings")
    return [(u"set", p[u"section"], p[u"key"], text_value(p[u"value"], u"value"))]


def command_lines(ops, path):
    return [operation_line(op, path, section, key, value) for op, section, key, value in ops]


def missing_profile(path):
    try:
        os.stat(path)
    except OSError as e:
        return e.errno == errno.ENOENT
    return False


def main():
    module = AnsibleModule(
        argument_spec=dict(
            path=dict(type=u"path", required=True, aliases=[u"dest"]),
            section=dict(type=u"str"),
            key=dict(type=u"str", aliases=[u"option"], no_log=False),
            value=dict(type=u"raw"),
            state=dict(type=u"str", default=u"present", choices=[u"absent", u"present"]),
            settings=dict(type=u"dict"),
            relaxed=dict(type=u"bool", default=False),
            create=dict(type=u"bool", default=False),
            prfmod=dict(type=u"str", default=u"prfmod"),
        ),
        mutually_exclusive=[(u"settings", u"key"), (u"settings", u"value")],
        supports_check_mode=True,
    )
    p = module.params
    path = os.path.abspath(p[u"path"])
    result = dict(changed=False, path=path, created=False)
    if p[u"settings"] is not None and p[u"state"] == u"absent":
        module.fail_json(msg=u"settings deletes through null values; use it with state=present",
                         **result)
    try:
        ops = wanted_ops(module)
        lines = command_lines(ops, path)
    except Refused as e:
        module.fail_json(msg=u"%s" % e, **result)
    if not ops:
        module.exit_json(**result)

    if missing_profile(path) and all(op[0] != u"set" for op in ops):
        # Nothing to delete: a profile that is not there holds none of it.
        module.exit_json(**result)

    runner = Runner(module, relaxed=p[u"relaxed"])
    run_path = path
    if p[u"create"] and missing_profile(path):
        if module.check_mode:
            # Checked against an empty stand-in, so that check mode tells
            # what a real run would change and creates nothing.
            run_path = os.path.join(module.tmpdir, u"empty.ini")
            open(run_path, "wb").close()
            try:
                lines = command_lines(ops, run_path)
            except Refused as e:
                module.fail_json(msg=u"%s" % e, **result)
        else:
            try:
                os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
            except OSError as e:
                module.fail_json(msg=u"cannot create %s: %s" % (path, e.strerror), **result)
            result[u"created"] = True

    rc, objects, err = runner.run(lines, check=module.check_mode, diff=module._diff)
    result[u"results"] = objects
    bad = failure(objects)
    if bad is not None or rc != 0:
        if result[u"created"]:
            _remove_if_empty(path)
            result[u"created"] = False
        if bad is None:
            module.fail_json(msg=u"prfmod failed with status %d" % rc, rc=rc, stderr=err, **result)
        if bad.get(u"reason"):
            result[u"reason"] = bad[u"reason"]
        if bad.get(u"line") is not None:
            result[u"line"] = bad[u"line"]
        module.fail_json(msg=reason_message(bad, u"prfmod refused the change"), **result)

    changed = any(o.get(u"result") in (u"changed", u"would-change") for o in objects)
    result[u"changed"] = changed or result[u"created"]
    if module._diff:
        text = u"".join(o.get(u"diff") or u"" for o in objects)
        if run_path != path:
            text = text.replace(run_path, path)
        result[u"diff"] = dict(prepared=text)
    module.exit_json(**result)


def _remove_if_empty(path):
    """Takes back the profile the module created, unless something wrote it."""
    try:
        if os.stat(path).st_size == 0:
            os.unlink(path)
    except OSError:
        pass


if __name__ == u"__main__":
    main()
