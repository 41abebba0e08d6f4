"""The caller's line under DOSBox, where its UART and modem differ from a
PC's: answers shorter than the receive FIFO's trigger level must reach the
DOS door (DOSBox's FIFO raises its character time-out only when the door asks
for it the way DOSBox wants), and the caller must get the door's last bytes
even when DOSBox quits right after the door (its modem passes on what the
UART sent only every emulated millisecond, after the transmitter shows
empty). Each case runs the sample board's call on VELMORA.COM behind DOSBox's
modem, the batch file ending with the door, and the same caller on the hosted
velmora: both streams must be equal, end with the whole colour reset, and
the probes must take as long as on the hosted door."""

import os
import select
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosbox_run  # noqa: E402
import e2elib  # noqa: E402
from e2elib import RIP_QUERY  # noqa: E402

VELMORA = dosbox_run.VELMORA
CALL_SECONDS = 90
COLOUR_RESET = b"\x1b[0;37;40m"


class Caller(threading.Thread):
    """Connects (once the ready file is there), answers every RIP query with
    `answer` and keeps every byte with the time it came, until the far side
    hangs up."""

    def __init__(self, port, answer, ready_file=None):
        super().__init__(daemon=True)
        self.port, self.answer, self.ready_file = port, answer, ready_file
        self.received = bytearray()
        self.arrivals = []          # (seconds since connecting, length of received after it)
        self.error = None
        self.closed = False

    def run(self):
        try:
            if self.ready_file:
                e2elib.wait_file(self.ready_file, 60)
            with e2elib.connect(self.port, 60) as s:
                started = time.monotonic()
                answered = 0
                deadline = started + CALL_SECONDS
                while time.monotonic() < deadline:
                    if not select.select([s], [], [], 1.0)[0]:
                        continue
                    try:
                        chunk = s.recv(65536)
                    except ConnectionResetError:
                        chunk = b""
                    if not chunk:
                        self.closed = True
                        return
                    self.received += chunk
                    self.arrivals.append((time.monotonic() - started, len(self.received)))
                    while self.received.count(RIP_QUERY) > answered:
                        s.sendall(self.answer)
                        answered += 1
                raise AssertionError("the call did not end within %d s" % CALL_SECONDS)
        except (OSError, AssertionError) as e:
            self.error = e

    def arrival(self, index):
        """When byte `index` of the stream came."""
        return next(at for at, length in self.arrivals if length > index)

    def probe_seconds(self):
        """From the first RIP query to the first byte after the second query
        and its backspaces: both probes' waits."""
        data = bytes(self.received)
        first = data.find(RIP_QUERY)
        second = data.find(RIP_QUERY, first + 1)
        if first < 0 or second < 0 or len(data) <= second + 12:
            return None
        return self.arrival(second + 12) - self.arrival(first)


def board(work, speed):
    e2elib.sample_board(work, door_sys={0: b"COM1:", 1: speed, 4: speed})


def hosted_call(work, speed, answer):
    os.makedirs(work)
    board(work, speed)
    return dosbox_run.hosted_call(work, lambda port: Caller(port, answer), CALL_SECONDS)


def dos_call(work, speed, answer):
    """DOSBox quits as soon as the door has ended: nothing after the door
    gives the modem time to pass on what the door sent last."""
    return dosbox_run.modem_call(work, lambda drive: board(drive, speed), [],
                                 lambda port, ready: Caller(port, answer, ready_file=ready), CALL_SECONDS)


CASES = [
    # (what the caller answers to each RIP query, the line's speed, what the caller must see)
    ("one byte", b"R", b"38400", b"!|"),                          # the RIP screen
    ("a short cursor report", b"\x1b[5;1R", b"2400", b"Thank you from The Lantern Room"),
]


class DosLineUnderDosBox(unittest.TestCase):
    def setUp(self):
        e2elib.require_built(self, VELMORA)
        dosbox_run.dos_program("VELMORA.COM")
        self.tmp = e2elib.scratch(self, "dos-line-")

    def test_short_answers_and_the_last_bytes_reach_their_ends(self):
        results = {}

        def one(kind, i, answer, speed):
            call = dos_call if kind == "dos" else hosted_call
            results[(kind, i)] = call(os.path.join(self.tmp, "%s%d" % (kind, i)), speed, answer)

        threads = [threading.Thread(target=one, args=(kind, i, answer, speed))
                   for i, (_, answer, speed, _) in enumerate(CASES) for kind in ("dos", "hosted")]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

        for i, (name, answer, speed, shown) in enumerate(CASES):
            with self.subTest(answer=name, speed=speed):
                caller, box = results[("dos", i)]
                log = box.log()
                self.assertIsNone(caller.error, log)
                self.assertTrue(caller.closed, "the modem never hung up:\n" + log)
                hosted, code, err = results[("hosted", i)]
                self.assertEqual(code, 0, err)
                self.assertIsNone(hosted.error)
                self.assertIn(shown, hosted.received)
                self.assertTrue(hosted.received.endswith(COLOUR_RESET), bytes(hosted.received[-40:]))
                self.assertIn(shown, caller.received, "the DOS door took the answer for none")
                # An answer that came is taken at once: the probes end as soon
                # as the hosted door's, not by their three-second waits.
                dos_probes, hosted_probes = caller.probe_seconds(), hosted.probe_seconds()
                self.assertIsNotNone(dos_probes)
                self.assertLess(dos_probes, hosted_probes + 1.0,
                                "probes: DOS %.2f s, hosted %.2f s" % (dos_probes, hosted_probes))
                self.assertEqual(bytes(caller.received[-40:]), bytes(hosted.received[-40:]),
                                 "the caller's last bytes")
                self.assertEqual(caller.received, hosted.received)

if __name__ == "__main__":
    dosbox_run.skip_unless_dosbox()
    unittest.main()
