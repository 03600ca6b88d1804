# -*- coding: utf-8 -*-
# Copyright: the prfmod developers
# MIT License (see LICENSE in the prfmod repository)
"""Writes a play's results as one JSON document on standard output: each
task's result on each host, and the closing stats. The fleet test reads it;
ansible-core alone has no such callback."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = '''
name: record
type: stdout
short_description: every task result and the stats as one JSON document
description:
  - Every task result on every host, and the closing stats, as one JSON document.
'''

import json

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'stdout'
    CALLBACK_NAME = 'record'

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.tasks = []

    def v2_playbook_on_task_start(self, task, is_conditional):
        self.tasks.append({"task": {"name": task.get_name()}, "hosts": {}})

    def _record(self, result, **extra):
        r = dict(result._result)
        r.update(extra)
        self.tasks[-1]["hosts"][result._host.get_name()] = r

    def v2_runner_on_ok(self, result):
        self._record(result)

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._record(result, failed=True)

    def v2_runner_on_skipped(self, result):
        self._record(result, skipped=True)

    def v2_runner_on_unreachable(self, result):
        self._record(result, unreachable=True)

    def v2_playbook_on_stats(self, stats):
        summary = {h: stats.summarize(h) for h in sorted(stats.processed.keys())}
        self._display.display(json.dumps({"plays": [{"tasks": self.tasks}], "stats": summary},
                                         ensure_ascii=False))
