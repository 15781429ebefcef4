# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""The jobs that CI runs and the orig tarball of a release, as their commands make them.

CI (.ci/run) must run every workflow preset of CMakePresets.json; HACKING.md's
orig-tarball command, as it stands, must fail without the release's tag,
leaving no tarball, and make the same bytes each time with every release's
xz, xz 5.8's compression in threads among them.
"""

import io
import json
import os
import re
import shutil
import tarfile

from harness import ROOT, need, run, tool_output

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


def hacking_block(name):
    with open(os.path.join(ROOT, "HACKING.md")) as f:
        block = re.search(rf"^<!-- test: {name} -->\n```sh\n(.*?)^```$", f.read(), re.M | re.S)
    assert block, f"HACKING.md has no sh block marked <!-- test: {name} -->"
    return block.group(1)


def test_orig_tarball_needs_the_tag_and_is_made_again_the_same(tmp_path):
    """orig tarball command fails without the tag and makes the same bytes with any xz

    In a repository of a few of the project's files, committed, the
    command fails, saying so, and leaves no tarball; once the commit has
    its tag, it makes a tarball of the tag's files under the release's
    directory, without debian/, and the same bytes again where xz's
    defaults are to compress in two threads (XZ_DEFAULTS), as xz 5.8's
    are on a machine with cores to spare."""
    git = need("git")
    need("xz")
    command = hacking_block("orig-tarball")
    tree = tmp_path / "userid-check"
    for name in ("CMakeLists.txt", "main.cpp", "debian/control"):
        (tree / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(os.path.join(ROOT, name), tree / name)
    version = re.search(r"^  VERSION (\S+)$", (tree / "CMakeLists.txt").read_text(), re.M)
    assert version, "CMakeLists.txt gives no VERSION"
    version = version.group(1)
    # Nothing of the caller's git configuration, and a fixed date.
    env = {name: value for name, value in os.environ.items()
           if not name.startswith(("GIT_", "XZ_"))}
    env.update(HOME=str(tmp_path), GIT_CONFIG_NOSYSTEM="1", GIT_AUTHOR_NAME="a",
               GIT_AUTHOR_EMAIL="a@localhost", GIT_COMMITTER_NAME="a",
               GIT_COMMITTER_EMAIL="a@localhost", GIT_AUTHOR_DATE="@1766188800 +0000",
               GIT_COMMITTER_DATE="@1766188800 +0000")
    for argv in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "release"]):
        tool_output(git, *argv, cwd=tree, env=env)
    tarball = tmp_path / f"userid-check_{version}.orig.tar.xz"

    untagged = run(command=["sh", "-c", command], cwd=tree, env=env, timeout=60)
    assert untagged.returncode != 0 and untagged.stderr, \
        f"without the tag the command exits {untagged.returncode}, saying {untagged.stderr!r}"
    assert not tarball.exists(), "without the tag the command leaves a tarball"

    tool_output(git, "tag", f"v{version}", cwd=tree, env=env)
    made = []
    for defaults in ({}, {"XZ_DEFAULTS": "-T2"}):
        tool_output("sh", "-c", command, cwd=tree, env=dict(env, **defaults))
        made.append(tarball.read_bytes())
        tarball.unlink()
    assert made[0] == made[1], "xz compressing in threads makes other bytes"
    with tarfile.open(fileobj=io.BytesIO(made[0]), mode="r:xz") as archive:
        listing = sorted(archive.getnames())
    top = f"userid-check-{version}"
    assert listing == [top, f"{top}/CMakeLists.txt", f"{top}/main.cpp"]
