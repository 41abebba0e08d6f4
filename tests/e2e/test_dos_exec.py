"""The DOS shell for real: the door runs COMSPEC's program with the terminal
given back, the caller's bytes keep arriving over a real socket while it runs,
and the report comes out on standard error after the program ends."""
import os
import socket
import subprocess
import sys
import tempfile
import time

BUILD = os.environ["VELMORA_BUILD"]


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.01)
    raise AssertionError("timed out waiting for " + what)


def main():
    with tempfile.TemporaryDirectory() as work:
        started = os.path.join(work, "started")
        go = os.path.join(work, "go")
        shell = os.path.join(work, "shell.sh")
        with open(shell, "w") as f:
            # Waits (bounded) until the test has sent the caller's bytes, then
            # gives the door a moment to take them, as a sysop's shell would.
            f.write("#!/bin/sh\n"
                    "pwd > started\n"
                    "n=0\n"
                    "while [ ! -e go ] && [ $n -lt 1000 ]; do sleep 0.01; n=$((n+1)); done\n"
                    "sleep 0.5\n")
        os.chmod(shell, 0o755)

        door, caller = socket.socketpair()
        env = dict(os.environ, VELMORA_COM1="fd:%d" % door.fileno(), VELMORA_CONSOLE="none", COMSPEC=shell)
        proc = subprocess.Popen([os.path.join(BUILD, "tests", "dosexec")], cwd=work, env=env,
                                pass_fds=[door.fileno()], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        door.close()
        try:
            wait_for(lambda: os.path.exists(started), 10, "the shell to start")
            with open(started) as f:
                assert os.path.realpath(f.read().strip()) == os.path.realpath(work), "shell runs in the current directory"
            caller.sendall(b"x" * 40)
            open(go, "w").close()
            out, err = proc.communicate(timeout=20)
        finally:
            if proc.poll() is None:
                proc.kill()
            caller.close()
        assert proc.returncode == 0, (proc.returncode, err)
        assert out == b"", "nothing on standard output: %r" % out
        assert err.decode("utf-8").strip().endswith("\u25a0 exec 0 received 40"), err  # the block mark as UTF-8
    print("ok")


if __name__ == "__main__":
    try:
        main()
    except AssertionError as e:
        print("FAIL:", e)
        sys.exit(1)
