#!/usr/bin/env python3
"""bench-startup's own-memory figure counts a file page once however many of the
measured processes map it, and counts it whether or not a process outside the
measured set maps it too."""
import importlib.machinery, importlib.util, os, subprocess, sys, tempfile

here = os.path.dirname(os.path.abspath(__file__))
script = os.path.join(here, "../../../scripts/bench-startup")
loader = importlib.machinery.SourceFileLoader("bench_startup", script)
spec = importlib.util.spec_from_loader("bench_startup", loader)
bench = importlib.util.module_from_spec(spec)
sys.argv = [script]
loader.exec_module(bench)

MIB = 1024
SIZE = 64 * MIB  # KiB: well above the two helpers' difference in anonymous memory

# Maps the file (or nothing) and touches every page, then waits for stdin to close.
HOLDER = """
import mmap, sys
path = sys.argv[1]
if path:
    f = open(path, "rb")
    m = mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ)
    total = sum(m[i] for i in range(0, len(m), 4096))
print("ready", flush=True)
sys.stdin.read()
"""


def holder(path):
    p = subprocess.Popen([sys.executable, "-c", HOLDER, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    assert p.stdout.readline() == b"ready\n"
    return p


def main():
    with tempfile.NamedTemporaryFile() as f:
        f.write(os.urandom(SIZE * 1024))
        f.flush()
        a, b, plain, outside = holder(f.name), holder(f.name), holder(""), holder(f.name)
        try:
            one = bench.own_kib([a.pid])
            both = bench.own_kib([a.pid, b.pid])
            without = bench.own_kib([a.pid, plain.pid])
            failures = []
            # b adds only its own anonymous memory, as a process without the file does.
            if abs(both - without) > SIZE / 4:
                failures.append(f"two mappers {both} KiB, one mapper and a plain process {without} KiB")
            # The file is in a's figure whole although another process maps it too.
            if one < SIZE:
                failures.append(f"one mapper {one} KiB, less than the file's {SIZE} KiB")
        finally:
            for p in (a, b, plain, outside):
                p.stdin.close()
                p.wait()
    if failures:
        sys.exit("\n".join(failures))
    print("ok")


if os.geteuid() != 0:
    # Without root every page frame number reads as zero.
    print("skipped: page frame numbers need root")
    sys.exit(77)
main()
