// HALT: DOSBox's own floor for the idle benchmark (bench/dosbox_idle.py): a
// DOS program that does nothing but halt until the next interrupt, for the
// seconds its argument gives (18 tick changes a second; 10 without one).
#include "platform/machine.h"

void ProgramMain() {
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
}
