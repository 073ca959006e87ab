"""What a running process holds in memory: its writable mappings (the allocator's heap and arenas, live
and freed blocks alike, thread stacks, locked pages and static data) searched for given bytes, with the
process stopped meanwhile so that nothing moves, and the size of what it has resident."""

import contextlib
import os
import re
import signal

MAPS_LINE = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S{4}) \S+ \S+ \S+\s*(.*)$")


@contextlib.contextmanager
def stopped(pid):
    os.kill(pid, signal.SIGSTOP)
    try:
        yield
    finally:
        os.kill(pid, signal.SIGCONT)


def writable_regions(pid):
    """(start, end, name) of every readable and writable mapping but the kernel's own."""
    regions = []
    with open("/proc/%d/maps" % pid) as maps:
        for line in maps:
            m = MAPS_LINE.match(line.rstrip("\n"))
            if not m or not m.group(3).startswith("rw"):
                continue
            name = m.group(4)
            if name in ("[vvar]", "[vsyscall]", "[vdso]"):
                continue
            regions.append((int(m.group(1), 16), int(m.group(2), 16), name))
    return regions


def find_in_memory(pid, needles):
    """{needle: [(region name, address)]} of every copy of each needle (bytes) in the process's writable
    memory; the process is stopped while it is read."""
    found = {needle: [] for needle in needles}
    longest = max(len(n) for n in needles)
    chunk = 1 << 24
    with stopped(pid), open("/proc/%d/mem" % pid, "rb", buffering=0) as mem:
        for start, end, name in writable_regions(pid):
            pos = start
            tail = b""
            while pos < end:
                try:
                    mem.seek(pos)
                    data = mem.read(min(chunk, end - pos))
                except OSError:
                    break
                if not data:
                    break
                window = tail + data
                base = pos - len(tail)
                for needle in needles:
                    at = window.find(needle)
                    while at != -1:
                        if at + len(needle) > len(tail):
                            found[needle].append((name or "[anonymous]", base + at))
                        at = window.find(needle, at + 1)
                tail = window[-(longest - 1):] if longest > 1 else b""
                pos += len(data)
    return found


def resident_mib(pid):
    """The process's resident memory now, in MiB."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) // 1024
    raise AssertionError("no VmRSS for process %d" % pid)


def reset_peak(pid):
    """Starts the count of the peak resident memory afresh."""
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


def peak_mib(pid):
    """The most memory the process has had resident since the last reset_peak, in MiB."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) // 1024
    raise AssertionError("no VmHWM for process %d" % pid)
