#!/usr/bin/env python3
"""Writes the sample board in sample/: the configuration, a DOOR.SYS for node 1,
and three sponsor records (appeal, sponsored, screen files) with their screens."""
import os
import struct
import sys

top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sample")


def pascal(text, capacity):
    data = text.encode("cp437")[:capacity]
    return bytes([len(data)]) + data + b"\0" * (capacity - len(data))


def sponsor_record(name="", sponsored=0, delay_ms=3000, use_files=0,
                   ansi="", ascii_="", rip=""):
    record = (pascal(name, 30) + bytes([sponsored]) + struct.pack("<H", delay_ms)
              + bytes([use_files]) + pascal(ansi, 12) + pascal(ascii_, 12) + pascal(rip, 12))
    assert len(record) == 74
    return record


def write(path, data):
    full = os.path.join(top, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)


def lines(*items):
    return "".join(item + "\r\n" for item in items).encode("cp437")


config = lines("GAP", "C:\\NODE1\\", "The Lantern Room", "Ada Quillon", "0")

# DOOR.SYS as a board writes it for a caller on COM2 at 38400 bps.
door_sys = [
    "COM2:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y",
    "Marta Velez", "Harbour Town, ME", "207 555-0143", "207 555-0188", "",
    "50", "143", "01/02/26", "5400", "90", "GR", "23", "Y", "", "", "12/31/26",
    "142", "Y", "3", "0", "0", "0", "0", "0", "0", "0", "marta", "0", "Y",
]

write("VELMORA.CFG", config)
write("NODE1/DOOR.SYS", lines(*door_sys))
write("Velmora.Dat", sponsor_record(delay_ms=3000))
write("sponsored/VELMORA.CFG", config)
write("sponsored/Velmora.Dat", sponsor_record("Jonas Brandt", sponsored=1, delay_ms=3000))
write("screens/VELMORA.CFG", config)
write("screens/Velmora.Dat", sponsor_record(delay_ms=3000, use_files=1,
                                            ansi="APPEAL.ANS", ascii_="APPEAL.ASC", rip="APPEAL.RIP"))

esc = "\x1b"
ansi_screen = [
    esc + "[0;1;33;44m" + " " * 80,
    esc + "[0;1;33;44m" + "  The Lantern Room".ljust(80),
    esc + "[0;1;33;44m" + "  keeps its lights on with your help.".ljust(80),
    esc + "[0;37;40m",
    esc + "[0;1;36;40m  \xc9" + "\xcd" * 40 + "\xbb",
    esc + "[0;1;36;40m  \xba" + esc + "[0;37;40m  Leave the sysop a message to sponsor  " + esc + "[0;1;36;40m\xba",
    esc + "[0;1;36;40m  \xba" + esc + "[0;37;40m  this door; your name goes up here.    " + esc + "[0;1;36;40m\xba",
    esc + "[0;1;36;40m  \xc8" + "\xcd" * 40 + "\xbc",
    esc + "[0;37;40m",
]
write("screens/APPEAL.ANS", "".join(l + "\r\n" for l in ansi_screen).encode("latin-1") + b"\x1a")
write("screens/APPEAL.ASC", lines(
    "", "  The Lantern Room keeps its lights on with your help.", "",
    "  Leave the sysop a message to sponsor this door;",
    "  your name goes up here in place of this text.", ""))
write("screens/APPEAL.RIP", lines(
    "!|1K|W00|=00000001|c0E|Y02000700|@0A0AThe Lantern Room|#|#|#"))
print("sample board written to", os.path.normpath(top), file=sys.stderr)
