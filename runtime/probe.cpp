// Terminal probes: ask the caller's terminal whether it speaks ANSI (the
// device status request ESC [6n, answered by a cursor position report that
// begins with ESC) or RIPscrip (the query ESC [!, answered by an
// identification that begins with "R"), waiting on the receive ring with a
// wait counted in changes of the BIOS tick word.
#include "platform/machine.h"
#include "runtime/runtime.h"

namespace {

// Each request is followed by one backspace-blank-backspace per character of
// it, so that a terminal which shows the request as text erases it again.
const char ansiQuery[] = "\x1b[6n\b \b\b \b\b \b\b \b";
const char ripQuery[] = "\x1b[!\b \b\b \b\b \b";
static_assert(sizeof(ansiQuery) - 1 == 16, "ANSI query length");
static_assert(sizeof(ripQuery) - 1 == 12, "RIP query length");

// The rest of an answer is thrown away for at most this many ticks (about 3
// seconds): a caller who never stops sending does not hold the door in its
// probe. (At midnight the tick word starts again from 0, which ends that
// discard early.)
constexpr uint16_t discardTicks = 18 * 3;

uint16_t TickWord() {
    return PeekWord(biosDataSegment, biosTickOffset);
}

// Send a query and look at the first character of the answer: true when it is
// the expected one, after the rest of the answer has been read and thrown
// away: until a second passes without a character, or three seconds in all.
// A wrong first character leaves the rest of that answer in the ring.
bool Probe(const char* query, int16_t expected) {
    // What was waiting before the query cannot be an answer to it.
    while (ComCarrier() && ComCharReady()) (void)ComReadChar();
    DoorWrite(query);
    int16_t first = WaitCallerKey(DoorState.baudRate < 2400 ? 6 : 3);
    if (first != expected) return false;
    // As WaitCallerKey does, a lost carrier ends the program; 18 changes of
    // the tick word without a character make the second of silence.
    uint16_t start = TickWord();
    uint16_t lastTick = start;
    uint16_t quiet = 0;
    for (;;) {
        if (!ComCarrier()) ExitProgram(0);
        uint16_t tick = TickWord();
        if (static_cast<uint16_t>(tick - start) >= discardTicks) break;
        if (ComCharReady()) {
            (void)ComReadChar();
            quiet = 0;
            lastTick = tick;
        } else if (tick != lastTick) {
            lastTick = tick;
            if (++quiet == 18) break;
        }
    }
    return true;
}

}  // namespace

// The next character from the caller, or -1 when none came within 18 changes
// of the tick word per second (each change counts once, however many ticks it
// skipped). A lost carrier ends the program at once, exit code 0, no message.
// Main program, remote call.
int16_t WaitCallerKey(uint16_t seconds) {
    uint16_t lastTick = TickWord();
    int32_t remaining = 18 * static_cast<int32_t>(seconds);
    for (;;) {
        if (!ComCarrier()) {
            CallLogEnding(ceCarrierLost);
            ExitProgram(0);
        }
        if (ComCharReady()) return static_cast<int16_t>(ComReadChar() & 0xFF);
        uint16_t tick = TickWord();
        if (tick != lastTick) {
            lastTick = tick;
            --remaining;
            if (remaining <= 0) return -1;
        }
        // The receive interrupt or the timer's tick brings what comes next.
        IdleUntilInterrupt();
    }
}

// The caller's terminal answers like an ANSI terminal; always true locally.
bool ProbeAnsi() {
    if (DoorState.baudRate == 0) return true;
    return Probe(ansiQuery, 27);
}

// The caller's terminal answers like a RIPscrip terminal; always false locally.
bool ProbeRip() {
    if (DoorState.baudRate == 0) return false;
    return Probe(ripQuery, 'R');
}
