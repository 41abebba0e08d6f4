// The virtual PC's memory as a real-mode program sees it: the interrupt vector
// table and the BIOS data area (0000:0000-0000:04FF), 32 KB of colour text
// memory at B800h and 32 KB of monochrome text memory at B000h. Addresses are
// linear (segment * 16 + offset, 20 bits); anything else reads FFh and ignores
// writes. The BIOS video and keyboard services of int 10h and 16h work on the
// data area as the BIOS does: cursor position and shape, video mode, and the
// keyboard's 16-word ring (head 041Ah, tail 041Ch, buffer 041Eh-043Dh).
// The tick count at 0040:006Ch is computed from the machine's one clock when
// read: 1193182 / 65536 ticks a second, counted from midnight.
#include <stddef.h>
#include <string.h>

#include "platform/hosted/hosted.h"
#include "platform/machine.h"

namespace {

// Byte layout of the BIOS data area used here (offsets from 0040:0000):
//   00h  4 words   base addresses of COM1-COM4 (0: no port)
//   10h  word      equipment list (bits 5-4: initial video mode, 10b colour 80x25, 11b mono;
//                  bits 11-9: number of serial ports)
//   13h  word      memory size in KB
//   17h  byte      keyboard flags
//   1Ah  word      keyboard buffer head (offset from 0040h)
//   1Ch  word      keyboard buffer tail
//   1Eh  16 words  keyboard buffer
//   49h  byte      video mode
//   4Ah  word      columns
//   4Ch  word      bytes per page
//   4Eh  word      page start offset
//   50h  8 words   cursor position per page (column low byte, row high byte)
//   60h  word      cursor shape (end line low byte, start line high byte)
//   62h  byte      active page
//   63h  word      CRT controller base port (3D4h colour, 3B4h mono)
//   65h  byte      last value written to the mode-control port
//   66h  byte      colour select (CGA)
//   6Ch  dword     timer ticks since midnight
//   70h  byte      midnight passed
//   80h  word      keyboard buffer start offset
//   82h  word      keyboard buffer end offset
//   84h  byte      rows on screen minus one
enum : uint16_t {
    bdaComPorts = 0x00,
    bdaEquipment = 0x10,
    bdaMemorySize = 0x13,
    bdaKeyHead = 0x1A,
    bdaKeyTail = 0x1C,
    bdaKeyBuffer = 0x1E,
    bdaKeyBufferEnd = 0x3E,
    bdaVideoMode = 0x49,
    bdaColumns = 0x4A,
    bdaPageSize = 0x4C,
    bdaPageStart = 0x4E,
    bdaCursorPos = 0x50,
    bdaCursorShape = 0x60,
    bdaActivePage = 0x62,
    bdaCrtcPort = 0x63,
    bdaModeControl = 0x65,
    bdaColourSelect = 0x66,
    bdaTicks = 0x6C,
    bdaMidnight = 0x70,
    bdaKeyStart = 0x80,
    bdaKeyEnd = 0x82,
    bdaRows = 0x84,
};

constexpr uint32_t lowMemorySize = 0x500;
constexpr uint32_t bdaBase = 0x400;
constexpr uint32_t monoBase = 0xB0000;
constexpr uint32_t colourBase = 0xB8000;
constexpr uint32_t videoSize = 0x8000;
constexpr uint16_t screenBytes = 4000;
constexpr uint64_t ticksPerDay = 0x1800B0;
constexpr uint64_t microsPerDay = 86400ull * 1000000ull;

struct Memory {
    uint8_t low[lowMemorySize];
    uint8_t mono[videoSize];
    uint8_t colour[videoSize];
    uint32_t changes;          // DisplayChangeCount
    uint32_t lastTickRead;     // the tick count the program saw last
    int bellsPending;          // for the terminal
    uint32_t bellsSounded;     // since reset
};

Memory mem;

uint8_t* Bda() { return mem.low + bdaBase; }

uint16_t BdaWord(uint16_t offset) { return uint16_t(Bda()[offset] | (Bda()[offset + 1] << 8)); }
void SetBdaWord(uint16_t offset, uint16_t value) {
    Bda()[offset] = uint8_t(value);
    Bda()[offset + 1] = uint8_t(value >> 8);
}

uint32_t TicksNow() {
    uint64_t micros = ClockMicros() % microsPerDay;
    return uint32_t(micros * 1193182ull / 65536000000ull);
}

// The tick count and the midnight flag, fresh from the clock.
uint32_t RefreshTicks() {
    uint32_t ticks = TicksNow();
    if (ticks >= ticksPerDay) ticks = ticksPerDay - 1;
    uint8_t* b = Bda();
    b[bdaTicks] = uint8_t(ticks);
    b[bdaTicks + 1] = uint8_t(ticks >> 8);
    b[bdaTicks + 2] = uint8_t(ticks >> 16);
    b[bdaTicks + 3] = uint8_t(ticks >> 24);
    b[bdaMidnight] = ClockMicros() >= microsPerDay ? 1 : 0;
    return ticks;
}

uint32_t Linear(uint16_t segment, uint16_t offset) {
    return ((uint32_t(segment) << 4) + offset) & 0xFFFFF;
}

bool TouchesTicks(uint32_t linear, uint32_t count) {
    return linear <= bdaBase + bdaMidnight && linear + count > bdaBase + bdaTicks;
}

// The byte at a linear address, or null when nothing is there.
uint8_t* At(uint32_t linear) {
    if (linear < lowMemorySize) return mem.low + linear;
    if (linear >= monoBase && linear < monoBase + videoSize) return mem.mono + (linear - monoBase);
    if (linear >= colourBase && linear < colourBase + videoSize) return mem.colour + (linear - colourBase);
    return nullptr;
}

bool IsVideo(uint32_t linear) { return linear >= monoBase && linear < colourBase + videoSize; }

uint8_t ReadByte(uint32_t linear) {
    const uint8_t* p = At(linear);
    return p ? *p : 0xFF;
}

// A write from the program; the tick count is the clock's and stays as it is.
void WriteByte(uint32_t linear, uint8_t value) {
    uint8_t* p = At(linear);
    if (!p || TouchesTicks(linear, 1) || *p == value) return;
    *p = value;
    if (IsVideo(linear) || (linear >= bdaBase + bdaCursorPos && linear < bdaBase + bdaCrtcPort)) ++mem.changes;
    MachineActivity();
}

// Before a read: fresh ticks; a program that sees the same count again is polling.
void BeforeRead(uint32_t linear, uint32_t count) {
    if (!TouchesTicks(linear, count)) return;
    uint32_t ticks = RefreshTicks();
    if (ticks == mem.lastTickRead) {
        MachineIdlePoll();        // may sleep until the next tick
        ticks = RefreshTicks();
    }
    mem.lastTickRead = ticks;
}

void FillScreen(uint8_t* video) {
    for (uint32_t i = 0; i < videoSize; i += 2) {
        video[i] = ' ';
        video[i + 1] = 0x07;
    }
}

}  // namespace

// --- the virtual PC's side ---------------------------------------------------

void MemoryReset(uint8_t videoMode) {
    memset(&mem, 0, sizeof mem);
    FillScreen(mem.mono);
    FillScreen(mem.colour);
    bool mono = videoMode == 7;
    uint8_t* b = Bda();
    SetBdaWord(bdaEquipment, mono ? 0x0031 : 0x0021);
    SetBdaWord(bdaMemorySize, 640);
    SetBdaWord(bdaKeyHead, bdaKeyBuffer);
    SetBdaWord(bdaKeyTail, bdaKeyBuffer);
    SetBdaWord(bdaKeyStart, bdaKeyBuffer);
    SetBdaWord(bdaKeyEnd, bdaKeyBufferEnd);
    b[bdaVideoMode] = mono ? 7 : 3;
    SetBdaWord(bdaColumns, 80);
    SetBdaWord(bdaPageSize, 0x1000);
    SetBdaWord(bdaPageStart, 0);
    SetBdaWord(bdaCursorShape, mono ? 0x0B0C : 0x0607);
    b[bdaActivePage] = 0;
    SetBdaWord(bdaCrtcPort, mono ? 0x3B4 : 0x3D4);
    b[bdaModeControl] = 0x29;   // 80x25 text, video on, blink (CGA and MDA alike)
    b[bdaColourSelect] = 0x30;
    b[bdaRows] = 24;
    mem.lastTickRead = 0xFFFFFFFF;
    RefreshTicks();
}

uint8_t* LowMemory() { return mem.low; }

void MemorySetComPort(int index, uint16_t base) {
    if (index < 0 || index > 3) return;
    SetBdaWord(uint16_t(bdaComPorts + 2 * index), base);
    int ports = 0;
    for (int i = 0; i < 4; ++i)
        if (BdaWord(uint16_t(bdaComPorts + 2 * i))) ++ports;
    SetBdaWord(bdaEquipment, uint16_t((BdaWord(bdaEquipment) & ~0x0E00) | (ports << 9)));
}

const uint8_t* DisplayMemory() { return Bda()[bdaVideoMode] == 7 ? mem.mono : mem.colour; }

uint32_t DisplayChangeCount() { return mem.changes; }

void DisplayCursor(uint8_t& column, uint8_t& row, bool& visible) {
    column = Bda()[bdaCursorPos];
    row = Bda()[bdaCursorPos + 1];
    uint16_t shape = BdaWord(bdaCursorShape);
    // Start line bits 6-5 = 01b: no cursor.
    visible = (shape & 0x6000) != 0x2000 && column < 80 && row < 25;
}

int DisplayTakeBells() {
    int n = mem.bellsPending;
    mem.bellsPending = 0;
    return n;
}

uint32_t MemoryBellsSounded() { return mem.bellsSounded; }

namespace {

// A word of segment 40h at an offset the data area's own pointers give, as the
// BIOS reaches it: where the PC has no memory it reads FFFFh and a write vanishes.
uint16_t Segment40Word(uint16_t offset) {
    return uint16_t(ReadByte(Linear(biosDataSegment, offset)) |
                    (ReadByte(Linear(biosDataSegment, uint16_t(offset + 1))) << 8));
}

void SetSegment40Word(uint16_t offset, uint16_t value) {
    if (uint8_t* p = At(Linear(biosDataSegment, offset))) *p = uint8_t(value);
    if (uint8_t* p = At(Linear(biosDataSegment, uint16_t(offset + 1)))) *p = uint8_t(value >> 8);
}

}  // namespace

void KeyboardPush(uint16_t pcKey) {
    uint16_t tail = BdaWord(bdaKeyTail);
    uint16_t next = uint16_t(tail + 2);
    if (next >= BdaWord(bdaKeyEnd)) next = BdaWord(bdaKeyStart);
    if (next == BdaWord(bdaKeyHead)) {   // full: the BIOS beeps and drops the key
        ++mem.bellsPending;
        ++mem.bellsSounded;
        return;
    }
    SetSegment40Word(tail, pcKey);
    SetBdaWord(bdaKeyTail, next);
    MachineActivity();
}

bool KeyboardEmpty() { return BdaWord(bdaKeyHead) == BdaWord(bdaKeyTail); }

// --- machine services: memory ------------------------------------------------

uint8_t PeekByte(uint16_t segment, uint16_t offset) {
    MachineHeartbeat();
    uint32_t a = Linear(segment, offset);
    BeforeRead(a, 1);
    return ReadByte(a);
}

uint16_t PeekWord(uint16_t segment, uint16_t offset) {
    MachineHeartbeat();
    uint32_t a = Linear(segment, offset);
    BeforeRead(a, 2);
    return uint16_t(ReadByte(a) | (ReadByte(Linear(segment, uint16_t(offset + 1))) << 8));
}

void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
    MachineHeartbeat();
    WriteByte(Linear(segment, offset), value);
}

void PokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
    MachineHeartbeat();
    WriteByte(Linear(segment, offset), uint8_t(value));
    WriteByte(Linear(segment, uint16_t(offset + 1)), uint8_t(value >> 8));
}

// The video buffer bytes of a whole range, when it lies in one buffer without
// the offset wrapping (a screen copy: rows of cells); else null.
uint8_t* VideoRange(uint16_t segment, uint16_t offset, uint16_t count) {
    if (uint32_t(offset) + count > 0x10000u) return nullptr;
    uint32_t a = Linear(segment, offset);
    for (uint32_t base : {monoBase, colourBase}) {
        if (a >= base && a + count <= base + videoSize)
            return (base == monoBase ? mem.mono : mem.colour) + (a - base);
    }
    return nullptr;
}

void CopyFromMemory(uint16_t segment, uint16_t offset, void* dest, uint16_t count) {
    MachineHeartbeat();
    uint8_t* d = static_cast<uint8_t*>(dest);
    if (const uint8_t* video = VideoRange(segment, offset, count)) {
        memcpy(d, video, count);
        return;
    }
    BeforeRead(Linear(segment, offset), count);
    for (uint16_t i = 0; i < count; ++i) d[i] = ReadByte(Linear(segment, uint16_t(offset + i)));
}

void CopyToMemory(uint16_t segment, uint16_t offset, const void* src, uint16_t count) {
    MachineHeartbeat();
    const uint8_t* s = static_cast<const uint8_t*>(src);
    if (uint8_t* video = VideoRange(segment, offset, count)) {
        if (memcmp(video, s, count) == 0) return;
        memmove(video, s, count);
        ++mem.changes;
        MachineActivity();
        return;
    }
    for (uint16_t i = 0; i < count; ++i) WriteByte(Linear(segment, uint16_t(offset + i)), s[i]);
}

// --- machine services: BIOS video, keyboard, speaker -------------------------

uint8_t BiosVideoMode() {
    MachineHeartbeat();
    return Bda()[bdaVideoMode];
}

uint16_t BiosGetCursorShape() {
    MachineHeartbeat();
    return BdaWord(bdaCursorShape);
}

void BiosSetCursorShape(uint16_t shape) {
    MachineHeartbeat();
    if (BdaWord(bdaCursorShape) == shape) return;
    SetBdaWord(bdaCursorShape, shape);
    ++mem.changes;
    MachineActivity();
}

void BiosGetCursorPos(uint8_t& column, uint8_t& row) {
    MachineHeartbeat();
    column = Bda()[bdaCursorPos];
    row = Bda()[bdaCursorPos + 1];
}

void BiosSetCursorPos(uint8_t column, uint8_t row) {
    MachineHeartbeat();
    if (Bda()[bdaCursorPos] == column && Bda()[bdaCursorPos + 1] == row) return;
    Bda()[bdaCursorPos] = column;
    Bda()[bdaCursorPos + 1] = row;
    ++mem.changes;
    MachineActivity();
}

bool BiosKeyWaiting() {
    MachineHeartbeat();
    if (!KeyboardEmpty()) return true;
    MachineIdlePoll();
    return !KeyboardEmpty();
}

uint16_t BiosReadKey() {
    MachineHeartbeat();
    while (KeyboardEmpty()) {
        MachineIdlePoll();
        MachineHeartbeat();
    }
    uint16_t head = BdaWord(bdaKeyHead);
    uint16_t key = Segment40Word(head);
    head = uint16_t(head + 2);
    if (head >= BdaWord(bdaKeyEnd)) head = BdaWord(bdaKeyStart);
    SetBdaWord(bdaKeyHead, head);
    MachineActivity();
    return key;
}

void SpeakerBell() {
    MachineHeartbeat();
    ++mem.bellsPending;
    ++mem.bellsSounded;
    MachineActivity();
}
