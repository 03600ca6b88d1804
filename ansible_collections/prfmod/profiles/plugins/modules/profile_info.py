#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: the prfmod developers
# MIT License (see LICENSE in the prfmod repository)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: profile_info
short_description: Read values and section listings of Windows-style profiles with prfmod
description:
  - Reads the value of a key, or lists the key lines of a section, of a Windows-style
    profile (INI file) on the managed host, by running the host's C(prfmod), and returns
    them as data.
  - A missing profile, section or key is an answer (C(found=false)), not a failure; a
    profile prfmod cannot read counts as missing, as it does for prfmod.
  - Values come whole, as prfmod reads them, from UTF-8, byte and UTF-16 profiles alike.
version_added: 1.1.0
extends_documentation_fragment:
  - prfmod.profiles.common
options:
  section:
    description:
      - The section to read from.
    required: true
  key:
    description:
      - The key whose value to read. Without it, the section's key lines are listed.
attributes:
  check_mode:
    support: full
    description: Reads only; runs the same in check mode.
  diff_mode:
    support: none
seealso:
  - module: prfmod.profiles.profile
'''

EXAMPLES = r'''
- name: Read one value
  prfmod.profiles.profile_info:
    path: /etc/backup/job.ini
    section: Schedule
    key: Start
  register: start

- name: Use it, with a default when it is not set
  ansible.builtin.debug:
    msg: "The backup starts at {{ start.value if start.found else '22:30' }}"

- name: List a section
  prfmod.profiles.profile_info:
    path: /etc/backup/job.ini
    section: Paths
  register: paths

- name: Each key line as key and raw text
  ansible.builtin.debug:
    msg: "{{ item.split('=', 1) }}"
  loop: "{{ paths.entries }}"

- name: A php.ini-style file
  prfmod.profiles.profile_info:
    path: /etc/php/8.2/cli/php.ini
    section: PHP
    key: memory_limit
    relaxed: true
  register: memory_limit
'''

RETURN = r'''
path:
  description: The profile's path, made absolute.
  returned: always
  type: str
  sample: /etc/backup/job.ini
found:
  description:
    - Whether the key (with I(key)) or a key line of the section (without it) was found.
    - A key whose value is empty is found, with C(value) empty.
  returned: always
  type: bool
  sample: true
result:
  description: prfmod's result of the read, C(found), C(missing) or C(empty).
  returned: always
  type: str
  sample: found
value:
  description:
    - The value of I(key), as prfmod reads it (one quote off each end, the blanks off the
      end). Null when not found.
    - Bytes that are not UTF-8 show as U+FFFD here; C(value_base64) then holds them exactly.
  returned: with I(key)
  type: str
  sample: "23:00"
value_base64:
  description: The value's bytes in base64, when they are not valid UTF-8.
  returned: with I(key), when the value is not valid UTF-8
  type: str
entries:
  description:
    - Every key line of the section, exactly as it stands in the profile, in order.
      Empty when the section is missing or has no key lines.
    - Lines that are not valid UTF-8 show U+FFFD for the bad bytes; C(entries_base64) then
      holds every line's bytes.
  returned: without I(key)
  type: list
  elements: str
  sample: ["Source=C:\\DATA", "Log=C:\\DATA\\BACKUP.LOG"]
reason:
  description: prfmod's reason why nothing was found (no such file, section or key, an
    empty value), with its code.
  returned: when prfmod gave one
  type: dict
  sample:
    code: no-such-key
    message: "no such key"
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.prfmod.profiles.plugins.module_utils.prfmod import (
    Refused, Runner, failure, operation_line, reason_message)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            path=dict(type=u"path", required=True, aliases=[u"dest"]),
            section=dict(type=u"str", required=True),
            key=dict(type=u"str", aliases=[u"option"], no_log=False),
            relaxed=dict(type=u"bool", default=False),
            prfmod=dict(type=u"str", default=u"prfmod"),
        ),
        supports_check_mode=True,
    )
    p = module.params
    path = os.path.abspath(p[u"path"])
    result = dict(changed=False, path=path, found=False)
    try:
        if p[u"key"] is None:
            line = operation_line(u"list", path, p[u"section"])
        else:
            line = operation_line(u"read", path, p[u"section"], p[u"key"])
    except Refused as e:
        module.fail_json(msg=u"%s" % e, **result)

    rc, objects, err = Runner(module, relaxed=p[u"relaxed"]).run([line])
    bad = failure(objects)
    if bad is not None or len(objects) != 1:
        if bad is not None and bad.get(u"reason"):
            result[u"reason"] = bad[u"reason"]
        module.fail_json(msg=reason_message(bad or {}, u"prfmod gave no result (status %d)" % rc),
                         stderr=err, **result)
    obj = objects[0]
    result[u"result"] = obj.get(u"result")
    result[u"found"] = obj.get(u"result") in (u"found", u"empty")
    if obj.get(u"reason"):
        result[u"reason"] = obj[u"reason"]
    if p[u"key"] is None:
        result[u"entries"] = obj.get(u"entries") or []
        if obj.get(u"entries_base64") is not None:
            result[u"entries_base64"] = obj[u"entries_base64"]
    else:
        value = obj.get(u"value")
        if obj.get(u"result") == u"empty":
            value = u""
        result[u"value"] = value if result[u"found"] else None
        if result[u"found"] and obj.get(u"value_base64") is not None:
            result[u"value_base64"] = obj[u"value_base64"]
    module.exit_json(**result)


if __name__ == u"__main__":
    main()
