// KEYFEED: types the keys of a file into the BIOS keyboard buffer while a
// program runs, one key each time the timer ticks and finds the buffer
// empty, as a sysop types while the program waits.
//   KEYFEED KEYFILE PROGRAM [ARGUMENTS...]
// The key file holds one byte per key: the character, or 0 followed by the
// scan code of a key without one. Ends with the program's exit code, after
// one report line: how the run went and how many keys were typed.
#include "platform/machine.h"

namespace {

enum : uint16_t {
    keyboardHead = 0x1A,     // BIOS data area: the keyboard buffer's next key ...
    keyboardTail = 0x1C,     // ... and where the next stored key goes
    maxKeys = 2048,
};

uint8_t keys[maxKeys];
uint16_t keyCount;
volatile uint16_t nextKey;

uint8_t ScanFor(uint8_t ch) {
    switch (ch) {
    case 8: return 0x0E;     // backspace
    case 9: return 0x0F;     // tab
    case 13: return 0x1C;    // Enter
    case 27: return 0x01;    // Esc
    default: return 0;
    }
}

// The timer tick (1Ch), entered through the platform's interrupt entry.
void Tick() {
    uint16_t at = nextKey;
    if (at >= keyCount) return;
    if (PeekWord(biosDataSegment, keyboardHead) != PeekWord(biosDataSegment, keyboardTail)) return;
    uint8_t ch = keys[at];
    uint8_t scan = ScanFor(ch);
    uint16_t step = 1;
    if (ch == 0 && at + 1 < keyCount) {
        scan = keys[at + 1];
        step = 2;
    }
    Registers r = {0x0500, 0, static_cast<uint16_t>(scan << 8 | ch), 0};   // 16h/05h: store CX
    asm volatile("int $0x16" : "+a"(r.ax), "+c"(r.cx) : : "cc", "memory");
    if ((r.ax & 0xFF) == 0) nextKey = static_cast<uint16_t>(at + step);
}

}  // namespace

void ProgramMain() {
    uint16_t handle, done = 0;
    if (ParamCount() < 2 || DosOpen(ParamStr(1), openRead, handle) != dosOk) {
        ReportLine(TextFrom("usage: KEYFEED KEYFILE PROGRAM [ARGUMENTS...] (the key file must exist)"));
        ExitProgram(255);
    }
    DosRead(handle, keys, maxKeys, done);
    DosClose(handle);
    keyCount = done;

    Text tail{};
    for (uint8_t i = 3; i <= ParamCount(); ++i) tail = tail + " " + ParamStr(i);

    FarAddress saved = GetVector(0x1C);
    InterruptsOff();
    SetVector(0x1C, HandlerAddress(Tick));
    InterruptsOn();
    uint16_t error = DosExec(ParamStr(2), tail);
    InterruptsOff();
    SetVector(0x1C, saved);
    InterruptsOn();

    Registers r = {0x4D00, 0, 0, 0};   // 21h/4Dh: the program's exit code
    SoftwareInterrupt(0x21, r);
    uint8_t code = error ? 255 : static_cast<uint8_t>(r.ax & 0xFF);
    ReportLine(TextFrom("KEYFEED: exec ") + TextFromNumber(error) + ", exit code " + TextFromNumber(code) +
               ", keys typed " + TextFromNumber(nextKey) + " of " + TextFromNumber(keyCount));
    ExitProgram(code);
}
