// Runs the command interpreter named by COMSPEC while COM1 receives into a
// handler, then reports the result of the call and how many bytes the handler
// took by the time the call returned.
#include "platform/machine.h"

namespace {

volatile uint16_t received = 0;

// One byte per interrupt: every byte needs its own delivery.
void ReceiveHandler() {
    if (PortIn(0x3FD) & 0x01) {
        (void)PortIn(0x3F8);
        received = static_cast<uint16_t>(received + 1);
    }
    PortOut(0x20, 0x20);
}

}  // namespace

void ProgramMain() {
    SetVector(0x0C, HandlerAddress(ReceiveHandler));   // COM1, IRQ 4
    PortOut(0x3FC, 0x0B);                              // DTR, RTS, OUT2
    PortOut(0x3F9, 0x01);                              // received data
    PortOut(0x21, static_cast<uint8_t>(PortIn(0x21) & ~0x10));
    Text comspec{};
    DosGetEnv("COMSPEC", comspec);
    uint16_t result = DosExec(comspec, TextFrom(""));
    uint16_t count = received;
    ReportLine(TextFrom("\xFE exec ") + TextFromNumber(result) + " received " + TextFromNumber(count));
}
