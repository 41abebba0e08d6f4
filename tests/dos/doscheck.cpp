// DOSCHECK: the DOS platform layer's services, each called for real, with
// what they gave written as lines of CHECK.TXT for the test to judge: the
// command line, the environment, the version, files and their errors, the
// current directory, far memory, the timer interrupt through a handler entry
// while 32-bit arithmetic runs, delays against the tick count, the software
// interrupts, program execution, a report on standard output, and exit
// procedures run once in reverse order before the exit code.
#include "platform/machine.h"

namespace {

uint16_t out;
volatile uint32_t timerCalls;

void Line(const Text& text) {
    uint16_t done;
    DosWrite(out, text.chars, text.length, done);
    DosWrite(out, "\r\n", 2, done);
}

Text Hex(uint32_t value, uint8_t digits) {
    Text t{};
    for (int i = digits - 1; i >= 0; --i) t.Append(static_cast<uint8_t>("0123456789ABCDEF"[(value >> (4 * i)) & 15]));
    return t;
}

Text N(int32_t n) { return TextFromNumber(n); }

volatile uint32_t nestedCalls;
volatile uint32_t outerStack, innerStack;

uint32_t StackPointer() {
    uint32_t esp;
    asm volatile("movl %%esp, %0" : "=r"(esp));
    return esp;
}

// Entered from the timer's handler through a second handler entry, while
// the first is on the interrupt stack: it must go on below it.
void Nested() {
    innerStack = StackPointer();
    nestedCalls = nestedCalls + 1;
}

void TimerTick() {
    timerCalls = timerCalls + 1;
    outerStack = StackPointer();
    asm volatile("int $0x61" : : : "memory");
}

uint32_t Ticks() { return (uint32_t(PeekWord(biosDataSegment, biosTickOffset + 2)) << 16) | PeekWord(biosDataSegment, biosTickOffset); }

void FirstExit() { Line(TextFrom("exit first-registered")); DosClose(out); }
void SecondExit() { Line(TextFrom("exit second-registered")); }

void Files() {
    uint16_t h = 0, done = 0, e;
    uint32_t pos = 0;
    Line(TextFrom("create ") + N(DosCreate(TextFrom("T1.DAT"), h)));
    e = DosWrite(h, "0123456789", 10, done);
    Line(TextFrom("write ") + N(e) + " " + N(done));
    e = DosSeek(h, 0, seekEnd, pos);
    Line(TextFrom("seek-end ") + N(e) + " " + N(int32_t(pos)));
    e = DosSeek(h, -3, seekCurrent, pos);
    Line(TextFrom("seek-back ") + N(e) + " " + N(int32_t(pos)));
    Line(TextFrom("close ") + N(DosClose(h)));
    Line(TextFrom("close-again ") + N(DosClose(h)));
    uint8_t buffer[16] = {};
    Line(TextFrom("open ") + N(DosOpen(TextFrom("t1.dat"), openRead, h)));
    e = DosSeek(h, 4, seekStart, pos);
    Line(TextFrom("seek ") + N(e) + " " + N(int32_t(pos)));
    e = DosRead(h, buffer, 16, done);
    Text got{};
    got.Assign(buffer, done);
    Line(TextFrom("read ") + N(e) + " " + N(done) + " " + got);
    e = DosRead(h, buffer, 16, done);
    Line(TextFrom("read-end ") + N(e) + " " + N(done));
    Line(TextFrom("write-readonly ") + N(DosWrite(h, "x", 1, done)));
    DosClose(h);
    Line(TextFrom("open-missing ") + N(DosOpen(TextFrom("NOPE.DAT"), openRead, h)));
    Line(TextFrom("open-nodir ") + N(DosOpen(TextFrom("NODIR\\NOPE.DAT"), openRead, h)));
    Line(TextFrom("create-nodir ") + N(DosCreate(TextFrom("NODIR\\NEW.DAT"), h)));
    DosCreate(TextFrom("T2.DAT"), h);
    DosClose(h);
    Line(TextFrom("rename-onto ") + N(DosRename(TextFrom("T1.DAT"), TextFrom("T2.DAT"))));
    Line(TextFrom("delete ") + N(DosDelete(TextFrom("T2.DAT"))));
    Line(TextFrom("rename ") + N(DosRename(TextFrom("T1.DAT"), TextFrom("T3.DAT"))));
    Line(TextFrom("delete-missing ") + N(DosDelete(TextFrom("T1.DAT"))));
}

void Directories() {
    Text dir{};
    Line(TextFrom("drive ") + N(DosGetDefaultDrive()));
    Line(TextFrom("chdir ") + N(DosChangeDir(TextFrom("SUB"))));
    uint16_t e = DosGetCurrentDir(0, dir);
    Line(TextFrom("cwd ") + N(e) + " " + dir);
    e = DosGetCurrentDir(3, dir);
    Line(TextFrom("cwd-c ") + N(e) + " " + dir);
    Line(TextFrom("cwd-bad ") + N(DosGetCurrentDir(20, dir)));
    Line(TextFrom("chdir-missing ") + N(DosChangeDir(TextFrom("NOSUCH"))));
    Line(TextFrom("chdir-root ") + N(DosChangeDir(TextFrom("\\"))));
    DosSetDefaultDrive(25);   // Z:, DOSBox's own drive
    Line(TextFrom("drive-z ") + N(DosGetDefaultDrive()));
    DosSetDefaultDrive(2);
}

void Memory() {
    // Two cells at the bottom right of the text screen, written and read
    // back both ways.
    uint16_t cells[2] = {0x1E41, 0x2F42}, back[2] = {};
    CopyToMemory(colourVideoSegment, 3996, cells, 4);
    CopyFromMemory(colourVideoSegment, 3996, back, 4);
    Line(TextFrom("copy ") + Hex(back[0], 4) + " " + Hex(back[1], 4));
    PokeByte(colourVideoSegment, 3996, 'Z');
    PokeWord(colourVideoSegment, 3998, 0x4E59);
    Line(TextFrom("peek ") + Hex(PeekByte(colourVideoSegment, 3996), 2) + " " + Hex(PeekWord(colourVideoSegment, 3997), 4) +
         " " + Hex(PeekWord(colourVideoSegment, 3998), 4));
    Line(TextFrom("mode ") + N(BiosVideoMode()));
    BiosSetCursorPos(7, 9);
    uint8_t column = 0, row = 0;
    BiosGetCursorPos(column, row);
    Line(TextFrom("cursor ") + N(column) + " " + N(row));
    // The bell sounds through the BIOS teletype: no glyph, no cursor move.
    uint16_t cell = PeekWord(colourVideoSegment, (9 * 80 + 7) * 2);
    SpeakerBell();
    BiosGetCursorPos(column, row);
    Line(TextFrom("bell ") + N(column) + " " + N(row) + " " + N(PeekWord(colourVideoSegment, (9 * 80 + 7) * 2) == cell));
    // A key stored in the BIOS buffer (16h/05h) is waiting, reads back whole,
    // and then none is waiting.
    while (BiosKeyWaiting()) BiosReadKey();
    uint16_t ax = 0x0500;
    asm volatile("int $0x16" : "+a"(ax) : "c"(uint16_t(0x3B00)) : "cc");   // F1: scan 3Bh, no character
    bool waiting = BiosKeyWaiting();
    uint16_t key = BiosReadKey();
    Line(TextFrom("key ") + N(waiting) + " " + Hex(key, 4) + " " + N(BiosKeyWaiting()));
    uint16_t shape = BiosGetCursorShape();
    BiosSetCursorShape(0x2000);
    Line(TextFrom("shape ") + Hex(BiosGetCursorShape(), 4));
    BiosSetCursorShape(shape);
}

// FNV-1a over a counter, 32 bits wide: the timer interrupt comes many times
// while it runs and must leave every register as it found it.
uint32_t Churn(uint32_t rounds) {
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < rounds; ++i) {
        h ^= i;
        h *= 16777619u;
        h = (h << 7) | (h >> 25);
    }
    return h;
}

void Interrupts() {
    FarAddress saved = GetVector(0x1C);
    FarAddress ours = HandlerAddress(TimerTick);
    Line(TextFrom("handler-same ") + N(HandlerAddress(TimerTick) == ours));
    Line(TextFrom("handler-segment ") + N((ours >> 16) == (GetVector(0x23) >> 16)));
    FarAddress saved61 = GetVector(0x61);
    InterruptsOff();
    SetVector(0x61, HandlerAddress(Nested));
    SetVector(0x1C, ours);
    InterruptsOn();
    Line(TextFrom("vector ") + N(GetVector(0x1C) == ours));
    uint32_t start = Ticks();
    uint32_t h = Churn(3000000u);
    uint32_t ticks = Ticks() - start;
    uint32_t calls = timerCalls;
    Line(TextFrom("churn ") + Hex(h, 8));
    Line(TextFrom("timer ") + N(calls > 0 && calls + 2 >= ticks && calls <= ticks + 2) + " " + N(int32_t(calls)) + " " +
         N(int32_t(ticks)));
    InterruptsOff();
    SetVector(0x1C, saved);
    SetVector(0x61, saved61);
    InterruptsOn();
    Line(TextFrom("nested ") + N(nestedCalls == timerCalls) + " " + N(innerStack < outerStack && outerStack - innerStack < 200));
    uint32_t before = timerCalls;
    DelayMs(200);
    Line(TextFrom("unhooked ") + N(timerCalls == before));
}

void Delays() {
    InterruptsOff();
    DelayMs(1000);   // nothing to count with the flag clear: back at once
    InterruptsOn();
    const uint16_t delays[] = {1000, 110};
    for (uint16_t ms : delays) {
        uint32_t start = Ticks();
        DelayMs(ms);
        Line(TextFrom("delay ") + N(ms) + " " + N(int32_t(Ticks() - start)));
    }
}

void Software() {
    Registers r = {0x3000, 0, 0, 0};
    SoftwareInterrupt(0x21, r);
    Line(TextFrom("int21-version ") + Hex(r.ax, 4) + " " + Hex(DosVersion(), 4));
    Registers d = {0x2B01, 0, 0x4445, 0x5351};
    SoftwareInterrupt(0x21, d);
    Line(TextFrom("int21-setdate ") + Hex(d.ax & 0xFF, 2));
    Registers w = {0x1600, 0, 0, 0};
    SoftwareInterrupt(0x2F, w);
    Line(TextFrom("int2f-1600 ") + Hex(w.ax & 0xFF, 2));
    Registers b = {0xC000, 0x1234, 0, 0};   // 15h/C0h: the BIOS configuration table in ES:BX
    SoftwareInterrupt(0x15, b);
    Line(TextFrom("int15-c0 ") + Hex(b.ax >> 8, 2) + " " + N(b.bx != 0x1234));
    Registers x = {0x1234, 1, 2, 3};
    SoftwareInterrupt(0x60, x);
    Line(TextFrom("int60 ") + Hex(x.ax, 4) + " " + N(x.bx) + N(x.cx) + N(x.dx));
    Os2IdleCall();
    Line(TextFrom("os2-idle back"));
    uint8_t hour = 99, minute = 99, second = 99, hundredths = 99;
    DosGetTime(hour, minute, second, hundredths);
    Line(TextFrom("time ") + N(hour < 24 && minute < 60 && second < 60 && hundredths < 100));
}

void Programs() {
    Text comspec{};
    bool found = DosGetEnv("COMSPEC", comspec);
    Line(TextFrom("comspec ") + N(found) + " " + comspec);
    Line(TextFrom("exec ") + N(DosExec(comspec, TextFrom("/C ECHO from the child> EXEC.TXT"))));
    Line(TextFrom("exec-missing ") + N(DosExec(TextFrom("C:\\NOPE.COM"), Text{})));
    Line(TextFrom("ctrl-c-ours ") + N((GetVector(0x23) >> 16) == (HandlerAddress(TimerTick) >> 16)));
}

}  // namespace

void ProgramMain() {
    DosCreate(TextFrom("CHECK.TXT"), out);
    AddExitProc(FirstExit);
    AddExitProc(SecondExit);
    Line(TextFrom("count ") + N(ParamCount()));
    for (uint8_t i = 1; i <= ParamCount(); ++i) Line(TextFrom("arg ") + N(i) + " [" + ParamStr(i) + "]");
    Line(TextFrom("arg-past [") + ParamStr(ParamCount() + 1) + "]");
    Line(TextFrom("program ") + ParamStr(0));
    Text value{};
    bool found = DosGetEnv("VELTEST", value);
    Line(TextFrom("env ") + N(found) + " [" + value + "]");
    found = DosGetEnv("VELTES", value);
    Line(TextFrom("env-prefix ") + N(found) + " [" + value + "]");
    Line(TextFrom("env-missing ") + N(DosGetEnv("NOSUCHVAR", value)));
    Files();
    Directories();
    Memory();
    Interrupts();
    Delays();
    Software();
    Programs();
    ReportLine(TextFrom("report line"));
    ExitProgram(3);
}
