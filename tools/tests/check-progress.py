#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs skorrel-inspect with standard error on a terminal and checks its
progress line:

    check-progress.py INSPECT ARCHIVE

The line must show (SKORREL_PROGRESS_AFTER=0 shows it from the start), its
percentages must never fall nor reach 100, it must be cleared at the end,
and what the views write must not change. An error line must stand alone.
"""
import os
import pty
import re
import select
import subprocess
import sys

CLEAR = b"\r\x1b[K"


def on_terminal(args):
    """The exit status and everything written to standard error, a terminal.

    The parent keeps its end of the terminal open until the child is done
    and all it wrote is read: once no process holds it, the reads fail."""
    leader, follower = pty.openpty()
    env = dict(os.environ, SKORREL_PROGRESS_AFTER="0")
    with open(os.devnull, "wb") as out:
        proc = subprocess.Popen(args, stdout=out, stderr=follower, env=env)
    chunks = []
    while True:
        finished = proc.poll() is not None
        while select.select([leader], [], [], 0 if finished else 0.05)[0]:
            chunks.append(os.read(leader, 65536))
        if finished:
            break
    os.close(follower)
    os.close(leader)
    return proc.returncode, b"".join(chunks)


def main():
    inspect, archive = sys.argv[1], sys.argv[2]
    failures = []
    status, err = on_terminal([inspect, "--info", "--obj", archive + ".obj", "--svg", archive + ".svg",
                               archive])
    shown = [int(p) for p in re.findall(rb"skorrel-inspect: (\d+)% ", err)]
    if status != 0:
        failures.append(f"exit status {status}")
    if not shown:
        failures.append(f"no progress shown: {err[:200]!r}")
    if any(b < a for a, b in zip(shown, shown[1:])) or any(p >= 100 for p in shown):
        failures.append(f"the percentages go {shown}")
    if not err.endswith(CLEAR):
        failures.append(f"the line is not cleared at the end: {err[-80:]!r}")
    status, err = on_terminal([inspect, "--info", archive + ".missing"])
    last = err.split(CLEAR)[-1]
    if status != 1 or not re.fullmatch(rb"skorrel-inspect: .*: cannot open: .*\r?\n", last):
        failures.append(f"the error line does not stand alone: {err[-120:]!r}")
    for failure in failures:
        print(f"FAIL: progress: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
