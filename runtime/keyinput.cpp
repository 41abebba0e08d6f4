// The key wait: one character from the caller or the sysop, while the carrier,
// the caller's time limit and an idle limit are watched, the status area kept
// fresh, idle time given to a multitasking host and the sysop's function keys
// acted on.
#include "platform/console.h"
#include "platform/machine.h"
#include "runtime/runtime.h"

namespace {

const int32_t idlePeriodSeconds = 60;
const uint16_t idlePeriodsToEnd = 3;

// Both ends see the message; the program ends through its exit procedures.
NORETURN void EndWithMessage(CallEnding ending, const char* message, bool pause) {
    CallLogEnding(ending);
    DoorGotoXY(1, 23);
    DoorSetColor(14, 0);
    DoorWriteLn("");
    DoorWriteLn(message);
    if (pause) ConDelay(1000);
    ExitProgram(0);
}

// One pass of the watch over a waiting loop.
void WatchStep(int32_t& reference, uint16_t& idlePeriods) {
    if (SecondsSince(reference) > idlePeriodSeconds) {
        DrawStatusLine(false);
        reference = SecondsOfDay();
        ++idlePeriods;
        if (idlePeriods == idlePeriodsToEnd) EndWithMessage(ceIdleLimit, "Keyboard input time has expired!", true);
    }
    if (MinutesLeft() < 1) EndWithMessage(ceTimeLimit, "Sorry, your time has expired!", true);
    IdleUntilInterrupt();
}

}  // namespace

int16_t MinutesLeft() {
    return static_cast<int16_t>(static_cast<uint16_t>(DoorState.minutesAllowed) -
                                static_cast<uint16_t>(MinutesOn()));
}

uint8_t DoorReadKey() {
    for (;;) {
        int32_t reference = SecondsOfDay();
        DrawStatusLine(false);
        uint16_t idlePeriods = 0;
        if (DoorState.baudRate == 0) {
            while (!ConKeyPressed()) WatchStep(reference, idlePeriods);
        } else {
            if (!ComCarrier()) EndWithMessage(ceCarrierLost, "Loss of Carrier Detected!  Returning to BBS!", false);
            while (!ConKeyPressed() && !ComCharReady()) WatchStep(reference, idlePeriods);
            // The sysop's key is taken before the caller's.
            if (!ConKeyPressed()) return static_cast<uint8_t>(ComReadChar() & 0xFF);
        }
        uint8_t key = SysopKey();
        if (key != 0) return key;
        // A function key was handled: a fresh wait, carrier tested again.
    }
}
