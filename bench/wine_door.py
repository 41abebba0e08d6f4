#!/usr/bin/python3
"""The Windows door under Wine beside the Linux door, in the same run, on the
sample board as a DOOR32 board, the caller's socket handed over (the Linux
door's by descriptor, the Windows door's by winlaunch.exe, the tests' own
Windows board):

  first byte  from the door's start (Linux: the spawn; Windows: the launcher
              handing the accepted socket on, right after the caller came)
              to the caller's first byte
  idle CPU    the processor time of the door while it waits in the sponsor
              record's 6 s delay (1 s after its start to 1 s before its end),
              as a share of one core: Linux the door's process, Windows the
              door's Wine process, the launcher's and the prefix's wineserver
              (every thread's /proc/PID/task/*/schedstat)
  memory      the resident memory (VmRSS) of the same processes in that wait

  bench/wine_door.py [runs (3)]

Needs build/velmora and build-win/velmora.exe, build-win/tests/winlaunch.exe;
the Wine prefix is made in a scratch directory and goes at the end.
"""

import glob
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

TOP = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
import e2elib  # noqa: E402
import test_windows as tw  # noqa: E402

DELAY_MS = 6000


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        for path in glob.glob("/proc/%d/task/*/schedstat" % pid):
            try:
                with open(path) as f:
                    total += int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
    return total / 1e9


def rss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/status" % pid) as f:
                total += sum(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        except OSError:
            pass
    return total


def wine_processes(prefix):
    """The processes of the prefix: its wineserver and every program in it."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                env = f.read().split(b"\0")
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                cmd = f.read()
        except OSError:
            continue
        if b"WINEPREFIX=" + prefix.encode() in env and (b"velmora.exe" in cmd or b"winlaunch.exe" in cmd
                                                        or b"wineserver" in cmd):
            found.append(int(entry))
    return found


def measure(first_byte_from, caller, pids_of):
    """First byte, then CPU share and memory from 1 s into the delay to 1 s before its end."""
    e2elib.wait_until(lambda: caller.pump(0.01) is not None and len(caller.data) > 0, "the first byte", 60)
    first = time.monotonic() - first_byte_from
    # The delay follows the screen: its start is the banner's absence after the thanks.
    e2elib.wait_until(lambda: caller.pump(0.01) is not None and b"Thank you" in caller.data, "the appeal", 60)
    time.sleep(1.0)
    pids = pids_of()
    c0, t0 = cpu_seconds(pids), time.monotonic()
    time.sleep(DELAY_MS / 1000.0 - 2.5)
    c1, t1 = cpu_seconds(pids), time.monotonic()
    memory = rss_kib(pids)
    caller.until_hang_up(60)
    return first, (c1 - c0) / (t1 - t0), memory


def linux_run(work):
    ours, theirs = socket.socketpair()
    with open(os.path.join(work, "NODE1", "door32.sys"), "wb") as f:
        f.write(tw.door32(theirs.fileno()))
    start = time.monotonic()
    proc = subprocess.Popen([tw.VELMORA, "VELMORA.CFG"], cwd=work, pass_fds=[theirs.fileno()],
                            env=e2elib.clean_env(VELMORA_CONSOLE="none", VELMORA_DRIVE_C=work),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    theirs.close()
    caller = tw.Recording(ours)
    result = measure(start, caller, lambda: [proc.pid])
    proc.wait(30)
    return result


def windows_run(work, prefix):
    port_file = os.path.join(work, "port")
    if os.path.exists(port_file):
        os.remove(port_file)
    env = e2elib.clean_env(VELMORA_CONSOLE="none", VELMORA_DRIVE_C=tw.windows_path(work), WINEPREFIX=prefix,
                           WINEDEBUG="-all")
    proc = subprocess.Popen(["wine", tw.LAUNCH_EXE, tw.windows_path(port_file), tw.windows_path(os.path.join(work, "NODE1")),
                             tw.windows_path(tw.VELMORA_EXE), "VELMORA.CFG"], cwd=work, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    e2elib.wait_file(port_file, 60)
    sock = socket.create_connection(("127.0.0.1", int(e2elib.read_text(port_file))))
    start = time.monotonic()
    caller = tw.Recording(sock)
    result = measure(start, caller, lambda: wine_processes(prefix))
    proc.wait(30)
    sock.close()
    return result


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    for path in (tw.VELMORA, tw.VELMORA_EXE, tw.LAUNCH_EXE):
        if not os.path.exists(path):
            sys.exit("wine_door: %s is not built" % path)
    scratch = tempfile.mkdtemp(prefix="velmora-bench-wine-")
    prefix = os.path.join(scratch, "prefix")
    try:
        subprocess.run(["wineboot", "-i"], env=dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all"),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180)
        work = tw.board(os.path.join(scratch, "board"))
        with open(os.path.join(work, "Velmora.Dat"), "wb") as f:
            f.write(e2elib.sponsor_record(delay_ms=DELAY_MS))
        rows = {"Linux": [], "Windows under Wine": []}
        for _ in range(runs):
            rows["Linux"].append(linux_run(work))
            rows["Windows under Wine"].append(windows_run(work, prefix))
        print("| door (%s, %d runs, median) | first byte | idle CPU in the delay | memory in the delay |"
              % (time.strftime("%Y-%m-%d"), runs))
        print("|---|---|---|---|")
        for name, results in rows.items():
            first, cpu, memory = (sorted(r[i] for r in results)[len(results) // 2] for i in range(3))
            print("| %s | %.0f ms | %.2f %% of a core | %.1f MiB |" % (name, first * 1000, cpu * 100, memory / 1024))
    finally:
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix), stderr=subprocess.DEVNULL)
        shutil.rmtree(scratch, True)


if __name__ == "__main__":
    main()
