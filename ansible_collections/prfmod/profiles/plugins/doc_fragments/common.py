# -*- coding: utf-8 -*-
# Copyright: the prfmod developers
# MIT License (see LICENSE in the prfmod repository)

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):

    # The options, attributes and authors every module of the collection
    # shares; each module adds its own and says what its section and key do.
    DOCUMENTATION = r'''
options:
  path:
    description:
      - Path of the profile on the managed host.
      - A relative path is taken from the folder the module runs in; give an absolute one.
      - It must not hold a backslash, which prfmod takes for a folder separator.
    type: path
    required: true
    aliases: [ dest ]
  section:
    description:
      - Name of the section, as it stands between the brackets of its header.
      - Matched as prfmod matches it, the ASCII letters in either case; with I(relaxed=true),
        blanks and tabs around the name are not counted either.
    type: str
  relaxed:
    description:
      - Read and change the profile in the common dialect (prfmod's C(--relaxed)) rather
        than the strict one.
      - Blanks and tabs around names and around C(=) are not part of the names,
        lines that begin with C(;) or C(#) are comments, and a changed key line keeps
        its spelling and spacing.
    type: bool
    default: false
  prfmod:
    description:
      - The prfmod command on the managed host, a name looked up in C(PATH) or a path.
      - It must know C(--json), C(--check), C(--diff) and C(--atomic).
    type: str
    default: prfmod
  key:
    description:
      - The key, matched as I(section) is.
    type: str
    aliases: [ option ]
attributes:
  platform:
    platforms: posix
author:
  - the prfmod developers
requirements:
  - prfmod with the options C(--json), C(--check), C(--diff) and C(--atomic) on the managed host
notes:
  - Names and values travel to prfmod in a command file of operation lines; one that such a
    line cannot carry is refused before prfmod runs. These are a line feed, carriage return,
    NUL or Ctrl-Z anywhere, a key that holds C(=), an empty key, a blank together with both
    kinds of quote in one term, and a backslash at the end of a section name that is not
    the line's last term.
'''
