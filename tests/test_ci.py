# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""CI's jobs, as .ci/run makes them.

CI must run every workflow preset of CMakePresets.json.
"""

import json
import os
import re

from harness import ROOT, tool_output

LABEL = "ci"


def test_ci_runs_every_workflow_preset():
    """CI runs each workflow preset of CMakePresets.json"""
    with open(os.path.join(ROOT, "CMakePresets.json")) as f:
        presets = [preset["name"] for preset in json.load(f).get("workflowPresets", [])]
    assert presets, "CMakePresets.json has no workflow preset"
    jobs = tool_output(os.path.join(ROOT, ".ci", "run"), "--list-jobs", timeout=60)
    workflows = re.findall(r"^job (\S+) workflow (\S+)$", jobs, re.M)
    assert sorted(preset for _, preset in workflows) == sorted(presets), jobs
    names = re.findall(r"^job (\S+) ", jobs, re.M)
    assert len(names) == len(set(names)), f"two of CI's jobs have one name:\n{jobs}"
