#!/usr/bin/python3
"""Writes the fuzz targets' own seeds (tests/fuzz/seeds/NAME/) in the input
layout each target's file describes. The tests' fixtures and the sample
board's files join them at run time (tests/fuzz/seeds.sh)."""
import os
import re
import struct

top = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(top, "seeds", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


ESC = b"\x1b"
ansi_texts = {
    "cursor": ESC + b"[2J" + ESC + b"[5;10Hhello" + ESC + b"[1;33;44mworld" + ESC + b"[s" + ESC + b"[99A"
              + ESC + b"[u" + ESC + b"[3C" + ESC + b"[2D" + ESC + b"[B" + ESC + b"[K",
    "controls": b"tab\there\bback\x7fdel\x0cform\r\nline\x07\x00",
    "scroll": b"".join(b"line %d\r\n" % i for i in range(30)),
    "wrap": b"x" * 200 + ESC + b"[23;80Hcorner!",
    "params": ESC + b"[" + b"9" * 300 + b"m" + ESC + b"[;;;H" + ESC + b"[65535;65535H" + ESC + b"[0;5;1;37;40m",
    "escapes": ESC + ESC + b"[A" + ESC + b"x" + ESC + b"[?25h" + ESC + b"]0;title\x07" + ESC + b"c",
}
for i, (name, text) in enumerate(ansi_texts.items()):
    write("ansi", name, bytes([i % 5, [0, 1, 7, 255][i % 4]]) + text)

for name, text in {
    "colours": b"\x00^\\0Ewhite ^\\1Cred on blue^\\LF^\\CLcleared ^\\$7 grey",
    "cut": b"\x00a^\\\nb^\\0\n^\\\n",
    "box": b"\x00" + b"\xc9" + b"\xcd" * 78 + b"\xbb\n^\\0B\xba centred ^\\0F\xba\n",
    "plain": b"\x01no colour at all ^\\0E here\n",
    "local": b"\x02^\\0Elocal ^\\CL call\n",
}.items():
    write("colorcode", name, text)

# Display: the input's length picks the way (see display_fuzz.cpp).
screen = b"\x1b[2J\x1b[1;36m" + b"".join(b"line %02d of the screen\r\n" % i for i in range(60)) + b"\x1a tail"
for way in range(5):
    pad = (way - len(screen)) % 5
    write("display", "paged%d" % way, screen + b" " * pad)
write("display", "lf-only", b"one\ntwo\nthree\n")
write("display", "long-line", b"y" * 600 + b"\r\n")

keys = b""
with open(os.path.join(top, "..", "..", "platform", "hosted", "keydecode.cpp"), "rb") as f:
    rows = re.findall(rb'\{"((?:\\x1b|[^"])*)", 0x', f.read())
for i in range(0, len(rows), 8):
    piece = b"".join(r.replace(b"\\x1b", ESC) for r in rows[i:i + 8])
    keys += bytes([len(piece), 1]) + piece
write("keydecode", "table", keys)
write("keydecode", "modifiers", bytes([12, 0]) + ESC + b"[1;5C" + ESC + b"[3;2~" + bytes([0, 200]))
write("keydecode", "alt-esc", bytes([2, 0]) + ESC + b"d" + bytes([1, 0]) + ESC + bytes([0, 150]) + bytes([4, 0]) + "é€".encode())
write("keydecode", "long-csi", bytes([60, 0]) + ESC + b"[" + b"1;" * 29 + b"~")

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
def recv(b):
    return bytes([0, len(b)]) + b
write("telnet", "negotiate", recv(bytes([IAC, DO, 0, IAC, WILL, 0, IAC, DO, 3, IAC, WILL, 3, IAC, DONT, 1]))
      + bytes([1, 64]) + bytes([2, 4]) + b"a\xffb\r" + bytes([4]))
write("telnet", "subneg", recv(bytes([IAC, SB, 24, 0]) + b"ANSI" + bytes([IAC, SE]) + b"hi\r\n\r\0")
      + bytes([1, 10, 3]) + bytes([2, 3]) + b"\xff\xff\r" + bytes([3, 1, 255]))
write("telnet", "broken", recv(bytes([IAC, IAC, IAC, SB, IAC]) + b"x" + bytes([IAC, 241, IAC, 246])) + bytes([1, 0, 1, 255]))

def pcb(record=1, speed=b"38400", minutes=90, port=b"1"):
    r = bytearray(b" " * 128)
    r[10:11] = b"1"
    r[11:12] = b"Y"
    r[18:23] = speed.ljust(5)
    r[23:25] = struct.pack("<H", record)
    r[84:95] = b"Fuzz Caller"
    r[109:111] = struct.pack("<h", minutes)
    r[111] = 1
    r[125:126] = port
    return bytes(r)

def users(n=1):
    out = b""
    for i in range(n):
        u = bytearray(b" " * 400)
        u[25:31] = b"Sahara"
        u[61:69] = b"555-0100"
        u[107] = 20 + i
        out += bytes(u)
    return out

sep = b"\n--USERS--\n"
write("pcboard", "good", pcb() + sep + users())
write("pcboard", "second", pcb(record=2, speed=b"Local", port=b"0") + sep + users(2))
write("pcboard", "short-users", pcb(record=3) + sep + users(2))
write("pcboard", "short-sys", pcb()[:100] + sep + users())
write("pcboard", "record0", pcb(record=0, minutes=-5) + sep + users())

def sponsor(name=b"", sponsored=0, delay=1000, use=0, ans=b"", asc=b"", rip=b""):
    field = lambda s, cap: bytes([len(s)]) + s.ljust(cap, b"\0")[:cap]
    return field(name, 30) + bytes([sponsored]) + struct.pack("<H", delay) + bytes([use]) \
        + field(ans, 12) + field(asc, 12) + field(rip, 12)

write("sponsor", "appeal", sponsor() + b"\x00")
write("sponsor", "sponsored", sponsor(b"^\\0EMarta ^\\CL Velez", 1, 500) + b"\x00")
write("sponsor", "files", sponsor(use=1, ans=b"APPEAL.ANS", asc=b"APPEAL.ASC", rip=b"APPEAL.RIP") + b"\x00")
write("sponsor", "files-ascii", sponsor(use=1, ans=b"APPEAL.ANS", asc=b"APPEAL.ASC", rip=b"APPEAL.RIP") + b"\x01")
write("sponsor", "rip-caller", sponsor(use=1, rip=b"APPEAL.RIP") + b"\x00" + b"RIPSCRIP015400\r" * 2)
write("sponsor", "rip-builtin", sponsor(b"Ada") + b"\x00" + b"RIPSCRIP015400" * 2)
write("sponsor", "local", sponsor(b"Ada", 1) + b"\x02")
write("sponsor", "long-length", b"\xff" + b"N" * 30 + b"\x01\xff\xff\x01\xff" + b"A" * 12 + b"\xff" * 26 + b"\x00")
write("sponsor", "short", sponsor()[:40])

for board in ["GAP", "RBBS", "WWIV", "TRIBBS", "WC", "SF", "PCB", "gap", "NONE"]:
    write("config", board.lower() + "-" + board, b"%s\r\nC:\\\r\nThe Fuzz Board\r\nSysop\r\n0\r\n" % board.encode())
write("config", "locked", b"GAP\nC:\n" + b"B" * 300 + b"\nSysop\n$9600\n")
write("config", "short", b"WC\r\nC:\\")

def event(kind, data):
    return bytes([kind, len(data)]) + data
write("chat", "split", b"\x00" + event(0, b"hello sysop, how are you today?\r") + event(1, b"fine, thanks\r")
      + event(0, b"x" * 200) + event(0, b"word " * 40) + event(1, b"\b\b\bback") + event(0, b"\x1b[2J\x1b[1;1H"))
write("chat", "line", b"\x01" + event(0, b"\x1b[") + event(0, b"no ansi here " * 10) + event(1, b"sysop says " * 9))
write("chat", "scroll", b"\x00" + event(0, b"line\r" * 15) + event(1, b"row\r" * 15))
