#!/usr/bin/python3
"""A cross build (ARM) end to end: its door runs under qemu-user
(VELMORA_EMULATOR) on a copy of the sample board beside the build machine's
own door (VELMORA_HOST_BUILD) on another copy, a caller on each; each caller
gets the same bytes and each door ends the same way. The sponsor tool writes
the same record on both. cpack's Debian package is for the target's
architecture, depends on the target's libraries and holds the same files as
the build machine's package."""

import io
import os
import socket
import subprocess
import sys
import tarfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from test_install import expected_files  # noqa: E402
from test_dos_sponsor import version  # noqa: E402

HOST_BUILD = os.environ.get("VELMORA_HOST_BUILD", "")
EMULATOR = e2elib.EMULATOR
ARCH = os.environ.get("VELMORA_DEBIAN_ARCH", "")
# Emulated, the door is several times slower: its waits for a caller's
# answer are its own and stay as they are; only the test's patience grows.
PATIENCE = 120


def door(build):
    """How to start a build's door: under the emulator for the cross build."""
    if build == e2elib.BUILD:
        return EMULATOR + [e2elib.built("velmora")]
    return [os.path.join(build, "velmora")]


def call(test, build, variant, rip):
    """One call on a fresh copy of the sample board (variant: a folder of
    sample/), the caller answering the RIP query when rip: the bytes the
    caller got until the door hung up, the door's exit code and its standard
    error."""
    board = e2elib.scratch(test, "velmora-cross-board-")
    e2elib.sample_board(board, variant)
    ours, far = socket.socketpair()
    env = e2elib.clean_env(VELMORA_COM2="fd:%d" % ours.fileno(), VELMORA_CONSOLE="none",
                           VELMORA_DRIVE_C=board)
    proc = subprocess.Popen(door(build) + ["VELMORA.CFG"], cwd=board, env=env, pass_fds=[ours.fileno()],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    ours.close()
    line = e2elib.Line(far, rip_answer=e2elib.RIP_ANSWER if rip else None)
    try:
        e2elib.wait_until(lambda: line.closed, "the door's hang-up", PATIENCE, step=lambda: line.pump(0.1))
        _, stderr = proc.communicate(timeout=PATIENCE)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
        far.close()
    return bytes(line.data), proc.returncode, stderr.decode(errors="replace")


@unittest.skipUnless(HOST_BUILD and EMULATOR, "a cross build with VELMORA_HOST_BUILD and its emulator")
class CrossCall(unittest.TestCase):
    def test_the_caller_gets_the_same_bytes_from_either_door(self):
        cases = [(None, False), (None, True), ("sponsored", False), ("screens", True)]
        results = {}

        def run(build, case):
            try:
                results[build, case] = call(self, build, *case)
            except Exception as e:  # reported below, with the case
                results[build, case] = e

        # Every call at once: each waits seconds for RIP answers and the pause.
        threads = [threading.Thread(target=run, args=(build, case))
                   for build in (HOST_BUILD, e2elib.BUILD) for case in cases]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for case in cases:
            with self.subTest(variant=case[0], rip=case[1]):
                native, emulated = results[HOST_BUILD, case], results[e2elib.BUILD, case]
                for r in (native, emulated):
                    if isinstance(r, Exception):
                        raise r
                self.assertIn(b"Compiled ", native[0])
                self.assertEqual(native, (native[0], 0, ""))
                self.assertEqual(emulated, native)

    def test_the_sponsor_tool_writes_the_same_record(self):
        records = []
        for build in (HOST_BUILD, e2elib.BUILD):
            where = e2elib.scratch(self, "velmora-cross-sponsor-")
            program = (EMULATOR + [e2elib.built("velsponsor")] if build == e2elib.BUILD
                       else [os.path.join(build, "velsponsor")])
            # A name beyond ASCII and a delay whose two bytes differ.
            done = subprocess.run(program + ["/NAME:Jonas Brändt", "/SPONSORED:YES", "/DELAY:4660"],
                                  cwd=where, env=e2elib.clean_env(), capture_output=True, timeout=PATIENCE)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(os.path.join(where, "Velmora.Dat"), "rb") as f:
                records.append(f.read())
            shown = subprocess.run(program, cwd=where, env=e2elib.clean_env(), capture_output=True,
                                   timeout=PATIENCE)
            records.append(shown.stdout)
        self.assertEqual(len(records[0]), 74)
        self.assertIn(b"Jonas Br\x84ndt", records[0])
        self.assertIn(b"\x34\x12", records[0])
        self.assertEqual(records[2:], records[:2])


@unittest.skipUnless(ARCH, "a cross build for a Debian architecture")
class CrossPackage(unittest.TestCase):
    def test_the_package_is_the_targets_with_the_same_files(self):
        out = e2elib.scratch(self, "velmora-cross-cpack-")
        done = subprocess.run(["cpack", "-G", "DEB", "--config", e2elib.built("CPackConfig.cmake"), "-B", out],
                              capture_output=True, timeout=280)
        self.assertEqual(done.returncode, 0, done.stdout.decode()[-2000:] + done.stderr.decode())
        deb = os.path.join(out, "velmora_%s_%s.deb" % (version(), ARCH))
        self.assertTrue(os.path.exists(deb), os.listdir(out))
        listing = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True, check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(listing)) as t:
            files = sorted(m.name[len("./usr/"):] for m in t.getmembers() if m.isfile())
        self.assertEqual(files, expected_files(bool(HOST_BUILD)))
        fields = subprocess.run(["dpkg-deb", "-f", deb, "Architecture", "Depends"], capture_output=True,
                                check=True, text=True).stdout
        self.assertIn("Architecture: %s\n" % ARCH, fields)
        depends = [d.split()[0] for d in fields.split("Depends:", 1)[1].split(",")]
        for library in ("libc6", "libstdc++6", "libtelnet2"):
            self.assertIn(library, depends)
        self.assertFalse([d for d in depends if d.endswith("-cross")], depends)
        # The programs in it are the target's.
        with tarfile.open(fileobj=io.BytesIO(listing)) as t:
            head = t.extractfile("./usr/bin/velmora").read(20)
        machine = int.from_bytes(head[18:20], "little")
        self.assertEqual(machine, {"arm64": 183, "armhf": 40}[ARCH])


if __name__ == "__main__":
    unittest.main()
