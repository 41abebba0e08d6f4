// comecho: the serial driver alone over a real connection. Arguments: the
// port 1-4 (default 2) and an optional interrupt line 1-15. Opens the port at
// 38400 8N1, sends "READY" and a line end, then sends back every character it
// receives until the caller sends Ctrl-D (04h), which ends it with code 0
// after "BYE"; a lost carrier ends it with code 0 and the report "carrier lost".
// Ctrl-B (02h) asks for a block: the 256 character codes 00h-FFh in order.
#include "platform/machine.h"
#include "runtime/runtime.h"

namespace {

int16_t SmallNumber(const Text& text, int16_t fallback) {
    if (text.Empty()) return fallback;
    int16_t value = 0;
    for (uint8_t i = 0; i < text.Length(); ++i) {
        uint8_t c = text.At(i);
        if (c < '0' || c > '9' || value > 99) return fallback;
        value = static_cast<int16_t>(value * 10 + (c - '0'));
    }
    return value;
}

void Send(const char* text) {
    while (*text) ComSendChar(static_cast<uint8_t>(*text++));
}

}  // namespace

void ProgramMain() {
    int16_t port = SmallNumber(ParamStr(1), 2);
    DoorState.irqLine = SmallNumber(ParamStr(2), 0);
    AddExitProc(ComClose);
    ComOpen(port);
    ComSetParams(38400, 8, 0, 1);
    Send("READY\r\n");
    for (;;) {
        if (!ComCarrier()) {
            ReportLine(TextFrom("carrier lost"));
            ExitProgram(0);
        }
        if (!ComCharReady()) continue;
        uint8_t ch = static_cast<uint8_t>(ComReadChar() & 0xFF);
        if (ch == 0x04) {
            Send("BYE\r\n");
            ExitProgram(0);
        }
        if (ch == 0x02) {
            for (uint16_t c = 0; c < 256; ++c) ComSendChar(static_cast<uint8_t>(c));
            continue;
        }
        ComSendChar(ch);
    }
}
