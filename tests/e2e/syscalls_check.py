#!/usr/bin/env python3
"""Checks that a service's system calls pass a unit's SystemCallFilter=.

    syscalls_check.py UNIT STRACE_LOG

Reads the unit's SystemCallFilter= lines (an allow list, then "~" lines
that take groups away) and expands each @group with systemd-analyze
syscall-filter, as systemd does; then lists every system call in an
"strace -f" log of the service at work that the filter would refuse.
Exits 1 when there is one: under systemd the service would get EPERM there.
"""
import re
import subprocess
import sys


def groups():
    text = subprocess.run(["systemd-analyze", "syscall-filter"], check=True,
                          capture_output=True, text=True).stdout
    found, current = {}, None
    for line in text.splitlines():
        if line.startswith("@"):
            current = found.setdefault(line.strip(), set())
        elif current is not None:
            word = line.strip()
            if word and not word.startswith("#"):
                current.add(word)
    return found


def expand(name, table, seen=None):
    seen = set() if seen is None else seen
    if not name.startswith("@"):
        return {name}
    if name in seen:
        return set()
    seen.add(name)
    result = set()
    for member in table.get(name, ()):
        result |= expand(member, table, seen)
    return result


def main():
    unit, log = sys.argv[1], sys.argv[2]
    table = groups()
    allowed, denied = None, set()
    for line in open(unit, encoding="utf-8"):
        match = re.match(r"SystemCallFilter=(~?)(.*)", line.strip())
        if not match:
            continue
        names = set()
        for word in match.group(2).split():
            names |= expand(word, table)
        if match.group(1):
            denied |= names
        else:
            allowed = names if allowed is None else allowed | names
    if allowed is None:
        print("no SystemCallFilter= allow list in", unit)
        return 1
    used = set()
    for line in open(log, encoding="utf-8", errors="replace"):
        match = re.match(r"(?:\[pid +\d+\] |\d+ +)?([a-z_0-9]+)\(", line)
        if match:
            used.add(match.group(1))
    # execve starts the service itself, before the filter is in place.
    refused = sorted(s for s in used - {"execve"}
                     if s not in allowed or s in denied)
    print("system calls used: %d; refused by the unit's filter: %s"
          % (len(used), " ".join(refused) or "none"))
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main())
