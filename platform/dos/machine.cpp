// Machine services on real-mode DOS: int 21h (files, vectors, clock, drive
// and directory, program execution, version), BIOS int 10h (cursor, mode,
// teletype bell), int 16h (keyboard), the BIOS tick count (delays), the
// multitasking hosts' calls, IN/OUT, CLI/STI, and far memory through FS and ES.
//
// The program is a tiny-model .COM: CS = DS = ES = SS = the PSP's segment,
// so a pointer's value is its offset in that segment. The compiled code is
// 32-bit code in a 16-bit segment; an inline assembly block that changes DS
// or ES uses register operands only and puts the segment back before it ends.
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/version.h"

extern "C" {
// platform/dos/start.S
extern InterruptHandler dosInterruptHandlers[];
extern const uint32_t dosInterruptEntries[];
void dosBreakEntry();
void dosCriticalEntry();
uint16_t DosExecCall(uint32_t path, uint32_t parameterBlock);
NORETURN void DosMain();
}

namespace {

enum : uint8_t {
    maxExitProcs = 8,
    handlerSlots = 4,
    ctrlCVector = 0x23,
    criticalErrorVector = 0x24,
    commandTailOffset = 0x80,
    maxTail = 127,
};
enum : uint16_t {
    environmentOffset = 0x2C,       // PSP: segment of the environment
    dosFailOnCritical = 83,         // the error a "fail" answer to 24h gives
    tickMsNumerator = 10000,        // 18.2 ticks a second: ms * 182 / 10000
    tickMsDenominator = 182,
};

struct DosMachine {
    uint16_t programSegment;        // CS = DS = ES = SS, the PSP's segment
    uint16_t environmentSegment;
    uint8_t tail[maxTail + 1];      // the command tail, copied before any DTA use
    uint8_t tailLength;
    ExitProc exitProcs[maxExitProcs];
    uint8_t exitProcCount;
    FarAddress savedCtrlC;
    FarAddress savedCriticalError;
};

DosMachine dos;

uint16_t Offset(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }
FarAddress OurCode(void (*entry)()) {
    return (FarAddress(dos.programSegment) << 16) | static_cast<uint16_t>(reinterpret_cast<uintptr_t>(entry));
}

// A text as DOS's zero-ended string.
struct Asciiz {
    char chars[256];
};

Asciiz ToAsciiz(const Text& text) {
    Asciiz z;
    for (uint8_t i = 0; i < text.length; ++i) z.chars[i] = static_cast<char>(text.chars[i]);
    z.chars[text.length] = 0;
    return z;
}

// One int 21h call with DS = ES = the program's segment; true when DOS set
// the carry flag (AX then holds the error number).
struct Call21 {
    uint16_t ax, bx, cx, dx, si, di;
};

bool Int21(Call21& r) {
    bool carry;
    asm volatile("int $0x21"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di), "=@ccc"(carry)
                 :
                 : "memory", "cc");
    return carry;
}

// The error number of a failed call. A critical error that our 24h entry
// answered with "fail" comes back as 83; DOS's extended error (59h) names
// the cause (not ready, write protected ...).
uint16_t ErrorOf(uint16_t ax) {
    if (ax != dosFailOnCritical) return ax;
    Call21 r = {0x5900, 0, 0, 0, 0, 0};
    asm volatile("pushw %%ds\n\tpushw %%es\n\tint $0x21\n\tpopw %%es\n\tpopw %%ds"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di)
                 :
                 : "memory", "cc");
    return r.ax;
}

uint16_t Result(bool carry, uint16_t ax) { return carry ? ErrorOf(ax) : uint16_t(dosOk); }

uint16_t CodeSegment() {
    uint16_t cs;
    asm volatile("movw %%cs, %0" : "=r"(cs));
    return cs;
}

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t'; }

// The 0-based start and length of argument `index` (1-based) in the tail.
bool FindArgument(uint8_t index, uint8_t& start, uint8_t& length) {
    uint8_t i = 0, n = 0;
    for (;;) {
        while (i < dos.tailLength && IsBlank(dos.tail[i])) ++i;
        if (i >= dos.tailLength) return false;
        uint8_t from = i;
        while (i < dos.tailLength && !IsBlank(dos.tail[i])) ++i;
        if (++n == index) {
            start = from;
            length = static_cast<uint8_t>(i - from);
            return true;
        }
    }
}

// Past the environment's strings (NAME=value, each ended by 0, the list by
// another 0): on DOS 3 and later a word count, then the program's own path.
uint16_t ProgramPathOffset() {
    uint16_t seg = dos.environmentSegment;
    if (seg == 0 || (DosVersion() & 0xFF) < 3) return 0xFFFF;
    uint16_t at = 0;
    while (at < 0x7FF0 && PeekByte(seg, at) != 0) {
        while (at < 0x7FF0 && PeekByte(seg, at) != 0) ++at;
        ++at;
    }
    ++at;
    if (PeekWord(seg, at) == 0) return 0xFFFF;
    return static_cast<uint16_t>(at + 2);
}

void TakeVectors() {
    dos.savedCtrlC = GetVector(ctrlCVector);
    dos.savedCriticalError = GetVector(criticalErrorVector);
    SetVector(ctrlCVector, OurCode(dosBreakEntry));
    SetVector(criticalErrorVector, OurCode(dosCriticalEntry));
}

void GiveBackVectors() {
    SetVector(ctrlCVector, dos.savedCtrlC);
    SetVector(criticalErrorVector, dos.savedCriticalError);
}

uint16_t WriteHandle(uint16_t handle, const void* buffer, uint16_t count) {
    Call21 r = {0x4000, handle, count, Offset(buffer), 0, 0};
    return Int21(r) ? ErrorOf(r.ax) : uint16_t(dosOk);
}

bool ArgumentIs(uint8_t index, const char* text) {
    uint8_t start, length;
    if (!FindArgument(index, start, length)) return false;
    uint8_t i = 0;
    for (; i < length; ++i)
        if (text[i] == 0 || text[i] != static_cast<char>(dos.tail[start + i])) return false;
    return text[i] == 0;
}

void WriteText(const char* text) {
    uint16_t n = 0;
    while (text[n]) ++n;
    WriteHandle(1, text, n);
}

// /? (or --help, -h) and --version as the first argument: the usage or the
// version on standard output and exit code 0, before the program starts.
void AnswerAbout() {
    const ProgramAbout* about = AboutProgram();
    if (!about) return;
    if (ArgumentIs(1, "/?") || ArgumentIs(1, "--help") || ArgumentIs(1, "-h")) {
        for (const char* const* line = about->usage; *line; ++line) {
            WriteText(*line);
            WriteText("\r\n");
        }
    } else if (ArgumentIs(1, "--version")) {
        WriteText(about->name);
        WriteText(" " VELMORA_VERSION "\r\n");
    } else {
        return;
    }
    asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00)) : "memory");
    __builtin_unreachable();
}

}  // namespace

// A program without a description of its own takes every argument as its own.
__attribute__((weak)) const ProgramAbout* AboutProgram() { return nullptr; }

// Entered from start.S with the stack set up and the zeroed data cleared.
extern "C" NORETURN void DosMain() {
    dos.programSegment = CodeSegment();
    dos.environmentSegment = PeekWord(dos.programSegment, environmentOffset);
    uint8_t length = PeekByte(dos.programSegment, commandTailOffset);
    if (length > maxTail) length = maxTail;
    for (uint8_t i = 0; i < length; ++i)
        dos.tail[i] = PeekByte(dos.programSegment, static_cast<uint16_t>(commandTailOffset + 1 + i));
    // DOS ends the tail with CR, not counted in the length byte.
    while (length > 0 && dos.tail[length - 1] == '\r') --length;
    dos.tailLength = length;
    AnswerAbout();
    TakeVectors();
    ConInit();
    ProgramMain();
    ExitProgram(0);
}

// --- program entry and exit --------------------------------------------------

void AddExitProc(ExitProc proc) {
    if (!proc || dos.exitProcCount == maxExitProcs) return;
    dos.exitProcs[dos.exitProcCount++] = proc;
}

NORETURN void ExitProgram(uint8_t code) {
    // Each procedure leaves the list before it runs, so one that ends the
    // program itself is not run again and the rest still run once.
    while (dos.exitProcCount > 0) {
        ExitProc proc = dos.exitProcs[--dos.exitProcCount];
        proc();
    }
    GiveBackVectors();
    asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00 | code)) : "memory");
    __builtin_unreachable();
}

uint8_t ParamCount() {
    uint8_t n = 0, start, length;
    while (FindArgument(static_cast<uint8_t>(n + 1), start, length)) ++n;
    return n;
}

Text ParamStr(uint8_t index) {
    Text t{};
    if (index == 0) {
        uint16_t at = ProgramPathOffset();
        if (at == 0xFFFF) return t;
        for (uint8_t c; t.length < Text::capacity && (c = PeekByte(dos.environmentSegment, at)) != 0; ++at)
            t.Append(c);
        return t;
    }
    uint8_t start, length;
    if (FindArgument(index, start, length)) t.Assign(dos.tail + start, length);
    return t;
}

void ReportLine(const Text& line) {
    WriteHandle(1, line.chars, line.length);
    WriteHandle(1, "\r\n", 2);
}

// No log of calls on DOS, and no stop signals.
void LogLine(int16_t, const Text&) {}
void LogBeside(const Text&, int16_t) {}

Text StopSignalName() {
    Text none{};
    return none;
}

bool ScreenUnattended() { return false; }
Text HostPath(const Text& dosPath) { return dosPath; }
void SysopScreenOff() {}
bool ComHandleServed(uint8_t) { return false; }
void ComAttachHandle(int16_t, int32_t, uint8_t) {}
bool ComPortWired(int16_t) { return true; }

void StdOutLine(const Text& line) { ReportLine(line); }

uint8_t ArgCount() { return ParamCount(); }

Text ArgText(uint8_t index, bool toEnd) {
    if (!toEnd) return ParamStr(index);
    Text t{};
    uint8_t start, length;
    if (!FindArgument(index, start, length)) return t;
    uint8_t end = dos.tailLength;
    while (end > start && IsBlank(dos.tail[end - 1])) --end;
    t.Assign(dos.tail + start, static_cast<uint16_t>(end - start));
    return t;
}

uint16_t TypedToPc(const Text& typed, Text& pc) {
    pc.Assign(typed);
    return 0;
}

void Utf8ToPc(const Text& utf8, Text& pc) { pc.Assign(utf8); }

// --- CPU -----------------------------------------------------------------------

uint8_t PortIn(uint16_t port) {
    uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "d"(port));
    return value;
}

void PortOut(uint16_t port, uint8_t value) { asm volatile("outb %0, %1" : : "a"(value), "d"(port)); }

void InterruptsOff() { asm volatile("cli" : : : "memory"); }
void InterruptsOn() { asm volatile("sti" : : : "memory"); }

FarAddress GetVector(uint8_t vector) {
    uint16_t segment, offset;
    asm volatile("pushw %%es\n\t"
                 "int $0x21\n\t"
                 "movw %%es, %%ax\n\t"
                 "popw %%es"
                 : "=a"(segment), "=b"(offset)
                 : "a"(static_cast<uint16_t>(0x3500 | vector))
                 : "cc");
    return (FarAddress(segment) << 16) | offset;
}

void SetVector(uint8_t vector, FarAddress address) {
    asm volatile("pushw %%ds\n\t"
                 "movw %w2, %%ds\n\t"
                 "int $0x21\n\t"
                 "popw %%ds"
                 :
                 : "a"(static_cast<uint16_t>(0x2500 | vector)), "d"(static_cast<uint16_t>(address)),
                   "b"(static_cast<uint16_t>(address >> 16))
                 : "cc", "memory");
}

FarAddress HandlerAddress(InterruptHandler handler) {
    uint8_t slot = 0;
    while (slot < handlerSlots && dosInterruptHandlers[slot] && dosInterruptHandlers[slot] != handler) ++slot;
    if (slot == handlerSlots) {
        ReportLine(TextFrom("More interrupt handlers than the program has entries for."));
        ExitProgram(255);
    }
    dosInterruptHandlers[slot] = handler;
    return (FarAddress(dos.programSegment) << 16) | static_cast<uint16_t>(dosInterruptEntries[slot]);
}

// Nothing to tell: a real PC does not sleep between polls.
void NotIdle() {}

// An interrupt already pending when STI runs is taken right after it and ends
// the halt at once. One that came after the caller's last look, with the flag
// already set, was served before the halt, which then waits for the next one:
// the timer's tick at the latest, so a wait sees such news a tick late at most.
void HaltUntilInterrupt() { asm volatile("sti\n\thlt" : : : "memory"); }

LineDrain TransmitterDrain() { return {18, 2}; }

// --- memory --------------------------------------------------------------------

uint8_t PeekByte(uint16_t segment, uint16_t offset) {
    uint8_t value;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%k2), %0" : "=q"(value) : "r"(segment), "r"(uint32_t(offset)));
    return value;
}

uint16_t PeekWord(uint16_t segment, uint16_t offset) {
    uint16_t value;
    asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%k2), %0" : "=r"(value) : "r"(segment), "r"(uint32_t(offset)));
    return value;
}

void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
    asm volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%k1)"
                 :
                 : "r"(segment), "r"(uint32_t(offset)), "q"(value)
                 : "memory");
}

void PokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
    asm volatile("movw %w0, %%fs\n\tmovw %2, %%fs:(%k1)"
                 :
                 : "r"(segment), "r"(uint32_t(offset)), "r"(value)
                 : "memory");
}

void CopyFromMemory(uint16_t segment, uint16_t offset, void* dest, uint16_t count) {
    uint32_t si = offset, di = Offset(dest), cx = count / 2u;
    asm volatile("pushw %%ds\n\t"
                 "movw %w3, %%ds\n\t"
                 "addr32 rep movsw\n\t"
                 "popw %%ds"
                 : "+S"(si), "+D"(di), "+c"(cx)
                 : "r"(segment)
                 : "memory");
}

void CopyToMemory(uint16_t segment, uint16_t offset, const void* src, uint16_t count) {
    uint32_t si = Offset(src), di = offset, cx = count / 2u;
    asm volatile("pushw %%es\n\t"
                 "movw %w3, %%es\n\t"
                 "addr32 rep movsw\n\t"
                 "popw %%es"
                 : "+S"(si), "+D"(di), "+c"(cx)
                 : "r"(segment)
                 : "memory");
}

// --- BIOS video and keyboard, speaker --------------------------------------------

uint8_t BiosVideoMode() {
    uint16_t ax = 0x0F00, bx;
    asm volatile("int $0x10" : "+a"(ax), "=b"(bx) : : "cc");
    return static_cast<uint8_t>(ax);
}

uint16_t BiosGetCursorShape() {
    uint16_t ax = 0x0300, cx, dx;
    asm volatile("int $0x10" : "+a"(ax), "=c"(cx), "=d"(dx) : "b"(uint16_t(0)) : "cc");
    return cx;
}

void BiosSetCursorShape(uint16_t shape) {
    asm volatile("int $0x10" : : "a"(uint16_t(0x0100)), "c"(shape) : "cc");
}

void BiosGetCursorPos(uint8_t& column, uint8_t& row) {
    uint16_t ax = 0x0300, cx, dx;
    asm volatile("int $0x10" : "+a"(ax), "=c"(cx), "=d"(dx) : "b"(uint16_t(0)) : "cc");
    column = static_cast<uint8_t>(dx);
    row = static_cast<uint8_t>(dx >> 8);
}

void BiosSetCursorPos(uint8_t column, uint8_t row) {
    asm volatile("int $0x10"
                 :
                 : "a"(uint16_t(0x0200)), "b"(uint16_t(0)), "d"(static_cast<uint16_t>(row << 8 | column))
                 : "cc");
}

bool BiosKeyWaiting() {
    bool none;
    uint16_t ax = 0x0100;
    asm volatile("int $0x16" : "+a"(ax), "=@ccz"(none) : : "cc");
    return !none;
}

uint16_t BiosReadKey() {
    uint16_t ax = 0x0000;
    asm volatile("int $0x16" : "+a"(ax) : : "cc");
    return ax;
}

// The BIOS teletype sounds the bell character without moving the cursor.
void SpeakerBell() { asm volatile("int $0x10" : : "a"(uint16_t(0x0E07)), "b"(uint16_t(0)) : "cc"); }

// --- DOS files -------------------------------------------------------------------

uint16_t DosOpen(const Text& path, uint8_t mode, uint16_t& handle) {
    Asciiz z = ToAsciiz(path);
    Call21 r = {static_cast<uint16_t>(0x3D00 | mode), 0, 0, Offset(z.chars), 0, 0};
    bool carry = Int21(r);
    if (!carry) handle = r.ax;
    return Result(carry, r.ax);
}

uint16_t DosCreate(const Text& path, uint16_t& handle) {
    Asciiz z = ToAsciiz(path);
    Call21 r = {0x3C00, 0, 0, Offset(z.chars), 0, 0};
    bool carry = Int21(r);
    if (!carry) handle = r.ax;
    return Result(carry, r.ax);
}

uint16_t DosCreateNew(const Text& path, uint16_t& handle) {
    Asciiz z = ToAsciiz(path);
    Call21 r = {0x5B00, 0, 0, Offset(z.chars), 0, 0};       // CX = 0: normal attributes
    bool carry = Int21(r);
    if (!carry) handle = r.ax;
    return Result(carry, r.ax);
}

uint16_t DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) {
    Call21 r = {0x3F00, handle, count, Offset(buffer), 0, 0};
    bool carry = Int21(r);
    done = carry ? 0 : r.ax;
    return Result(carry, r.ax);
}

uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done) {
    Call21 r = {0x4000, handle, count, Offset(buffer), 0, 0};
    bool carry = Int21(r);
    done = carry ? 0 : r.ax;
    return Result(carry, r.ax);
}

uint16_t DosSeek(uint16_t handle, int32_t offset, uint8_t origin, uint32_t& position) {
    uint32_t bits = static_cast<uint32_t>(offset);
    Call21 r = {static_cast<uint16_t>(0x4200 | origin), handle, static_cast<uint16_t>(bits >> 16),
                static_cast<uint16_t>(bits), 0, 0};
    bool carry = Int21(r);
    if (!carry) position = (uint32_t(r.dx) << 16) | r.ax;
    return Result(carry, r.ax);
}

uint16_t DosClose(uint16_t handle) {
    Call21 r = {0x3E00, handle, 0, 0, 0, 0};
    bool carry = Int21(r);
    return Result(carry, r.ax);
}

uint16_t DosDelete(const Text& path) {
    Asciiz z = ToAsciiz(path);
    Call21 r = {0x4100, 0, 0, Offset(z.chars), 0, 0};
    bool carry = Int21(r);
    return Result(carry, r.ax);
}

uint16_t DosRename(const Text& from, const Text& to) {
    Asciiz a = ToAsciiz(from);
    Asciiz b = ToAsciiz(to);
    Call21 r = {0x5600, 0, 0, Offset(a.chars), 0, Offset(b.chars)};   // DS:DX old, ES:DI new
    bool carry = Int21(r);
    return Result(carry, r.ax);
}

uint16_t DosReplace(const Text& from, const Text& to) {
    enum : uint16_t { readOnlyAttribute = 0x01 };
    Asciiz target = ToAsciiz(to);
    Call21 r = {0x4300, 0, 0, Offset(target.chars), 0, 0};      // get the attributes
    bool exists = !Int21(r);
    const uint16_t attributes = r.cx;
    if (exists) {
        if (attributes & readOnlyAttribute) return dosAccessDenied;
        // DOS renames only onto a name that is free.
        uint16_t error = DosDelete(to);
        if (error != dosOk) return error;
    }
    uint16_t error = DosRename(from, to);
    if (error != dosOk || !exists) return error;
    Call21 set = {0x4301, 0, attributes, Offset(target.chars), 0, 0};
    return Result(Int21(set), set.ax);
}

// --- DOS: clock, drive and directory, environment, programs, version ------------

void DosGetTime(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths) {
    Call21 r = {0x2C00, 0, 0, 0, 0, 0};
    Int21(r);
    hour = static_cast<uint8_t>(r.cx >> 8);
    minute = static_cast<uint8_t>(r.cx);
    second = static_cast<uint8_t>(r.dx >> 8);
    hundredths = static_cast<uint8_t>(r.dx);
}

void UtcNow(UtcTime& now) {
    Call21 date = {0x2A00, 0, 0, 0, 0, 0};
    Int21(date);
    uint8_t hundredths = 0;
    DosGetTime(now.hour, now.minute, now.second, hundredths);
    now.year = date.cx;
    now.month = static_cast<uint8_t>(date.dx >> 8);
    now.day = static_cast<uint8_t>(date.dx);
}

uint8_t DosGetDefaultDrive() {
    Call21 r = {0x1900, 0, 0, 0, 0, 0};
    Int21(r);
    return static_cast<uint8_t>(r.ax);
}

void DosSetDefaultDrive(uint8_t drive) {
    Call21 r = {0x0E00, 0, 0, drive, 0, 0};
    Int21(r);
}

uint16_t DosGetCurrentDir(uint8_t drive, Text& path) {
    char buffer[64 + 1];
    Call21 r = {0x4700, 0, 0, drive, Offset(buffer), 0};
    bool carry = Int21(r);
    path.Clear();
    if (carry) return ErrorOf(r.ax);
    buffer[64] = 0;
    path.Append(buffer);
    return dosOk;
}

uint16_t DosChangeDir(const Text& path) {
    Asciiz z = ToAsciiz(path);
    Call21 r = {0x3B00, 0, 0, Offset(z.chars), 0, 0};
    bool carry = Int21(r);
    return Result(carry, r.ax);
}

bool DosGetEnv(const char* name, Text& value) {
    value.Clear();
    uint16_t seg = dos.environmentSegment;
    if (seg == 0) return false;
    uint16_t at = 0;
    while (at < 0x7FF0 && PeekByte(seg, at) != 0) {
        uint16_t i = 0;
        while (name[i] && PeekByte(seg, static_cast<uint16_t>(at + i)) == static_cast<uint8_t>(name[i])) ++i;
        bool match = name[i] == 0 && PeekByte(seg, static_cast<uint16_t>(at + i)) == '=';
        if (match) {
            at = static_cast<uint16_t>(at + i + 1);
            for (uint8_t c; value.length < Text::capacity && (c = PeekByte(seg, at)) != 0; ++at) value.Append(c);
            return true;
        }
        while (at < 0x7FF0 && PeekByte(seg, at) != 0) ++at;
        ++at;
    }
    return false;
}

// 4B00h's parameter block: the environment (0: a copy of ours), the command
// tail and the two file control blocks for the new program's PSP.
struct PACKED ExecBlock {
    uint16_t environment;
    uint16_t tailOffset, tailSegment;
    uint16_t fcb1Offset, fcb1Segment;
    uint16_t fcb2Offset, fcb2Segment;
};

uint16_t DosExec(const Text& program, const Text& commandTail) {
    Asciiz path = ToAsciiz(program);
    // The tail as DOS keeps it: a length byte, at most 126 characters, CR.
    uint8_t tail[128];
    uint8_t length = commandTail.length < 126 ? commandTail.length : 126;
    tail[0] = length;
    for (uint8_t i = 0; i < length; ++i) tail[1 + i] = commandTail.chars[i];
    tail[1 + length] = '\r';
    // Blank file control blocks: drive 0, eleven blanks of name, the rest 0.
    uint8_t fcb[2][20];
    for (uint8_t f = 0; f < 2; ++f)
        for (uint8_t i = 0; i < 20; ++i) fcb[f][i] = (i >= 1 && i <= 11) ? ' ' : 0;
    uint16_t seg = dos.programSegment;
    ExecBlock block = {0, Offset(tail), seg, Offset(fcb[0]), seg, Offset(fcb[1]), seg};
    // The program run gets DOS's own Ctrl-C and critical-error handling.
    GiveBackVectors();
    uint16_t error = DosExecCall(Offset(path.chars), Offset(&block));
    TakeVectors();
    return error == dosFailOnCritical ? ErrorOf(error) : error;
}

uint16_t DosVersion() {
    Call21 r = {0x3000, 0, 0, 0, 0, 0};
    Int21(r);
    return r.ax;
}

void SoftwareInterrupt(uint8_t vector, Registers& regs) {
    uint16_t ax = regs.ax, bx = regs.bx, cx = regs.cx, dx = regs.dx;
    switch (vector) {
    case 0x21:
        asm volatile("pushw %%es\n\tint $0x21\n\tpopw %%es"
                     : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx)
                     :
                     : "esi", "edi", "cc", "memory");
        break;
    case 0x2F:
        asm volatile("pushw %%es\n\tint $0x2F\n\tpopw %%es"
                     : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx)
                     :
                     : "esi", "edi", "cc", "memory");
        break;
    case 0x15:
        asm volatile("pushw %%es\n\tint $0x15\n\tpopw %%es"
                     : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx)
                     :
                     : "esi", "edi", "cc", "memory");
        break;
    default:
        return;   // the hosts' calls use these three only
    }
    regs.ax = ax;
    regs.bx = bx;
    regs.cx = cx;
    regs.dx = dx;
}

// OS/2 2.1 takes HLT followed by the bytes 35h CAh as "idle" and resumes
// after them. Elsewhere HLT waits for the next interrupt and 35h CAh 90h is
// XOR AX, 90CAh: the NOP after the signature keeps either reading harmless.
void Os2IdleCall() {
    asm volatile("movw $0, %%dx\n\t"
                 "movw $1, %%ax\n\t"
                 "sti\n\t"
                 "hlt\n\t"
                 ".byte 0x35, 0xCA, 0x90"
                 :
                 :
                 : "eax", "edx", "cc", "memory");
}

// Counted in BIOS timer ticks (18.2 a second): as many tick changes as the
// delay is long, rounded up, so the wait is within one tick of the time
// asked. Between looks the processor halts until the next interrupt. (The BIOS's own wait, 15h/86h, would be finer, but DOSBox
// serves it by reading through a pointer it does not own.)
void DelayMs(uint16_t ms) {
    uint32_t flags;
    asm volatile("pushfl\n\tpopl %0" : "=r"(flags));
    // With the flag clear the tick count stands still: no wait to count.
    if (!(flags & 0x200)) return;
    uint32_t ticks = (uint32_t(ms) * tickMsDenominator + tickMsNumerator - 1) / tickMsNumerator;
    uint16_t last = PeekWord(biosDataSegment, biosTickOffset);
    while (ticks > 0) {
        asm volatile("hlt" : : : "memory");
        uint16_t now = PeekWord(biosDataSegment, biosTickOffset);
        if (now != last) {
            --ticks;
            last = now;
        }
    }
}
