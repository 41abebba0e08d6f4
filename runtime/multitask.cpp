// Multitasking hosts: which one the door runs under (DESQview through the
// set-date call with its signature, Windows enhanced mode through 2Fh/1600h,
// OS/2 through the DOS version it reports), and the host's own call that gives
// up the rest of a time slice (15h/1000h, 2Fh/1680h, the OS/2 idle HLT).
// Two tables indexed by the kind drive both.
#include "platform/machine.h"
#include "runtime/runtime.h"

PROGRAM_DATA MultitaskerKind multitaskerKind = mkNone;

namespace {

// The receive interrupts counted when the last halt of a wait ended.
PROGRAM_DATA uint16_t interruptsAtLastHalt = 0;

enum : uint8_t { dosInterrupt = 0x21, multiplexInterrupt = 0x2F, systemInterrupt = 0x15 };

const uint8_t os2MajorVersion = 20;      // OS/2's DOS boxes report 20.xx
const uint8_t os2v21MinorVersion = 10;   // 20.10 and later: OS/2 2.1

uint8_t Low(uint16_t word) { return static_cast<uint8_t>(word & 0xFF); }
uint8_t High(uint16_t word) { return static_cast<uint8_t>(word >> 8); }

uint16_t CallAx(uint8_t vector, uint16_t ax) {
    Registers regs = {ax, 0, 0, 0};
    SoftwareInterrupt(vector, regs);
    return regs.ax;
}

bool NoHost() { return false; }

bool DesqviewPresent() {
    Registers regs = {0x2B01, 0, 0x4445, 0x5351};   // CX:DX = "DESQ"
    SoftwareInterrupt(dosInterrupt, regs);
    return Low(regs.ax) != 0xFF;
}

bool WindowsPresent() {
    uint8_t al = Low(CallAx(multiplexInterrupt, 0x1600));
    // 00h and 80h: no Windows; 01h and 02h: Windows/386 2.x, not enhanced mode.
    return al != 0x00 && al != 0x80 && al != 0x01 && al != 0x02;
}

bool Os2v20Present() {
    uint16_t version = DosVersion();
    return Low(version) >= os2MajorVersion && High(version) < os2v21MinorVersion;
}

bool Os2v21Present() {
    uint16_t version = DosVersion();
    return Low(version) >= os2MajorVersion && High(version) >= os2v21MinorVersion;
}

void ReleaseNothing() {}

void ReleaseDesqview() {
    // The pause call goes between the host's own API entry and exit calls.
    CallAx(systemInterrupt, 0x101A);
    CallAx(systemInterrupt, 0x1000);   // give up the time slice
    CallAx(systemInterrupt, 0x1025);
}

void ReleaseWindows() { CallAx(multiplexInterrupt, 0x1680); }

void ReleaseOs2v21() { Os2IdleCall(); }

typedef bool (*DetectRoutine)();
typedef void (*ReleaseRoutine)();

const uint16_t kindCount = 5;

// Indexed by MultitaskerKind; the order of the search is the order of the kinds.
const DetectRoutine detectTable[kindCount] = {
    NoHost, DesqviewPresent, WindowsPresent, Os2v20Present, Os2v21Present,
};
const ReleaseRoutine releaseTable[kindCount] = {
    ReleaseNothing, ReleaseDesqview, ReleaseWindows, ReleaseWindows, ReleaseOs2v21,
};

}  // namespace

MultitaskerKind DetectMultitasker() {
    for (uint16_t kind = mkDesqview; kind < kindCount; ++kind) {
        if (detectTable[kind]()) {
            multitaskerKind = static_cast<MultitaskerKind>(kind);
            return multitaskerKind;
        }
    }
    return mkNone;
}

void ReleaseTimeSlice() {
    if (multitaskerKind < kindCount) releaseTable[multitaskerKind]();
}

// The start-up's copy decides whether the host gets the slice, as in the key
// wait. Under plain DOS the halt alone gives the time back, to an emulator's
// host or to nobody; OS/2 2.1's idle call is a halt already, and a second one
// would sleep through the interrupt that ended the first.
// A wait looks (at the ring, at an XOFF hold), then comes here: a caller's
// byte whose interrupt came between those looks and the halt would wait for
// the next interrupt, the timer's tick. So the halt is made only when no
// receive interrupt came since the last halt ended, looked at with interrupts
// off; STI HLT then lets an interrupt that comes after the look end the halt.
void IdleUntilInterrupt() {
    bool released = DoorState.multitasker != mkNone;
    if (released) ReleaseTimeSlice();
    if (released && multitaskerKind == mkOs2v21) return;
    InterruptsOff();
    const uint16_t taken = ComInterruptCount();
    if (taken != interruptsAtLastHalt) {
        interruptsAtLastHalt = taken;
        InterruptsOn();
        return;
    }
    HaltUntilInterrupt();
    interruptsAtLastHalt = ComInterruptCount();
}
