"""The DOS shell for real: the door runs COMSPEC's program with the terminal
given back, the caller's bytes keep arriving over a real socket while it runs,
and the report comes out on standard error after the program ends."""
import os
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402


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
        env = e2elib.clean_env(VELMORA_COM1="fd:%d" % door.fileno(), VELMORA_CONSOLE="none", COMSPEC=shell)
        proc = subprocess.Popen([e2elib.built("tests", "dosexec")], cwd=work, env=env,
                                pass_fds=[door.fileno()], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        door.close()
        try:
            e2elib.wait_until(lambda: os.path.exists(started), "the shell to start", 10)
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
