"""VELMORA.COM in DOSBox with the caller behind DOSBox's modem emulation, as
a board runs the door: ANSWER.COM sets the modem to answer (ATS0=1) and
waits for the call, then VELMORA VELMORA.CFG runs on the sample board with
DOOR.SYS naming COM1, then ANSWER HANGUP drops DTR. A caller on the modem's
listening port records every byte; the same caller on the hosted velmora's
COM1 (a listening socket) records what the hosted build sends on the same
board. The two streams must be equal byte for byte, for the built-in appeal
and sponsor screens and the screen files, with and without a RIP answer."""

import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosbox_run  # noqa: E402
import e2elib  # noqa: E402
from e2elib import RIP_ANSWER, RIP_QUERY  # noqa: E402

VELMORA = dosbox_run.VELMORA
CALL_SECONDS = 90


class Caller(threading.Thread):
    """Connects (once the ready file is there, retrying until the port
    listens), answers each RIP query
    when asked to, and keeps every byte until the far side hangs up."""

    def __init__(self, port, answer_rip, ready_file=None):
        super().__init__(daemon=True)
        self.port = port
        self.ready_file = ready_file
        self.answer_rip = answer_rip
        self.received = b""
        self.error = None
        self.closed = False

    def run(self):
        line = None
        try:
            if self.ready_file:
                e2elib.wait_file(self.ready_file, 60)
            with e2elib.connect(self.port, 60) as s:
                line = e2elib.Line(s, rip_answer=RIP_ANSWER if self.answer_rip else None, deadline=CALL_SECONDS)
                while not line.closed:
                    if not line.pump(CALL_SECONDS) and not line.closed:
                        raise AssertionError("no byte from the door for %d s" % CALL_SECONDS)
                if line.error:
                    raise line.error
                self.closed = True
        except (OSError, AssertionError) as e:
            self.error = e
        finally:
            if line:
                self.received = bytes(line.data)


def board(work, variant):
    """A copy of the sample board (one of its three sponsor records) with
    DOOR.SYS naming COM1 and the drop file's directory as C:\\NODE1\\."""
    e2elib.sample_board(work, None if variant == "appeal" else variant, door_sys={0: b"COM1:"})


def hosted_call(work, variant, answer_rip):
    os.makedirs(work)
    board(work, variant)
    return dosbox_run.hosted_call(work, lambda port: Caller(port, answer_rip), CALL_SECONDS)


def dos_call(work, variant, answer_rip):
    return dosbox_run.modem_call(work, lambda drive: board(drive, variant), ["ANSWER HANGUP > ANSWER2.TXT"],
                                 lambda port, ready: Caller(port, answer_rip, ready_file=ready), CALL_SECONDS)


CASES = [
    # (sample variant, the caller answers the RIP query, what the caller must see)
    ("appeal", False, b"Thank you from The Lantern Room"),
    ("appeal", True, b"!|"),
    ("sponsored", False, b"Jonas Brandt"),
    ("screens", True, b"!|"),
]


class DosDoorOverTheModem(unittest.TestCase):
    def setUp(self):
        e2elib.require_built(self, VELMORA)
        dosbox_run.dos_program("VELMORA.COM")
        self.tmp = e2elib.scratch(self, "dos-door-")

    def test_caller_gets_the_hosted_doors_bytes(self):
        results = {}

        def one(kind, i, variant, rip):
            call = dos_call if kind == "dos" else hosted_call
            results[(kind, i)] = call(os.path.join(self.tmp, "%s%d" % (kind, i)), variant, rip)

        # All calls side by side: each takes the door's probes and delay.
        threads = [threading.Thread(target=one, args=(kind, i, v, r))
                   for i, (v, r, _) in enumerate(CASES) for kind in ("dos", "hosted")]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

        for i, (variant, rip, shown) in enumerate(CASES):
            with self.subTest(variant=variant, rip=rip):
                caller, box = results[("dos", i)]
                log = box.log()
                self.assertIsNone(caller.error, log)
                self.assertTrue(caller.closed, "the modem never hung up:\n" + log)
                self.assertEqual(box.read("ANSWER1.TXT"), b"ANSWER: waiting for a call\r\nANSWER: carrier\r\n", log)
                self.assertEqual(box.read("ANSWER2.TXT"), b"ANSWER: hung up\r\n", log)
                hosted, code, err = results[("hosted", i)]
                self.assertEqual(code, 0, err)
                self.assertIsNone(hosted.error)
                self.assertIn(shown, hosted.received)
                self.assertEqual(caller.received.count(RIP_QUERY), 2)
                if caller.received != hosted.received:
                    at = next((k for k, (a, b) in enumerate(zip(caller.received, hosted.received)) if a != b),
                              min(len(caller.received), len(hosted.received)))
                    self.fail("DOS and hosted differ at byte %d of %d/%d:\nDOS:    %r\nhosted: %r" % (
                        at, len(caller.received), len(hosted.received),
                        caller.received[max(0, at - 40):at + 40], hosted.received[max(0, at - 40):at + 40]))


if __name__ == "__main__":
    dosbox_run.skip_unless_dosbox()
    unittest.main()
