// HALT: DOSBox's own floor for the idle benchmark (bench/dosbox_idle.py): a
// DOS program that does nothing but halt until the next interrupt, for the
// seconds its argument gives (18 tick changes a second; 10 without one).
// "HALT n DTR" first raises DTR and RTS on COM2, so that a nullmodem there
// connects as it does for the door, and drops them at the end.
#include "platform/machine.h"

namespace {
enum : uint16_t { com2ModemControl = 0x2FC };
enum : uint8_t { mcrDtrRts = 0x03 };
}  // namespace

void ProgramMain() {
    Text line = ParamStr(2);
    bool dtr = line.Is("DTR") || line.Is("dtr");
    if (dtr) PortOut(com2ModemControl, mcrDtrRts);
    Text arg = ParamStr(1);
    int32_t seconds = 0;
    for (uint8_t i = 0; i < arg.length && arg.chars[i] >= '0' && arg.chars[i] <= '9'; ++i)
        seconds = seconds * 10 + (arg.chars[i] - '0');
    if (seconds == 0) seconds = 10;
    int32_t left = seconds * 18;
    uint16_t last = PeekWord(biosDataSegment, biosTickOffset);
    while (left > 0) {
        HaltUntilInterrupt();
        uint16_t now = PeekWord(biosDataSegment, biosTickOffset);
        if (now != last) {
            last = now;
            --left;
        }
    }
    if (dtr) PortOut(com2ModemControl, 0);
}
