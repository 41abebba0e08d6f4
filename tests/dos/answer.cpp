// ANSWER: the board's part of a call on COM1, before and after the door, as
// a board's mailer does it with a Hayes modem (here DOSBox's modem emulation).
//   ANSWER          set the modem to answer on the first ring (ATS0=1), say
//                   so by the file ANSWER.RDY, wait for the call's carrier
//                   and the modem's CONNECT line, then switch the FIFO off
//   ANSWER HANGUP   let the transmitter run empty, drop DTR, wait for the
//                   carrier to go
// The UART is polled, its interrupt left off. Exit code 0 when done, 1 when a
// time-out passed first; one report line either way.
#include "platform/machine.h"

namespace {

enum : uint16_t {
    base = 0x3F8,
    regData = base, regInterruptEnable = base + 1, regFifoControl = base + 2, regLineControl = base + 3,
    regModemControl = base + 4, regLineStatus = base + 5, regModemStatus = base + 6,
};
enum : uint8_t {
    lsrDataReady = 0x01, lsrThrEmpty = 0x20, lsrTransmitterEmpty = 0x40,
    msrDcd = 0x80, mcrDtr = 0x01, mcrRts = 0x02,
};
const uint16_t ticksPerSecond = 18;

uint16_t Tick() { return PeekWord(biosDataSegment, biosTickOffset); }

// Counts changes of the tick word, as the door's own waits do.
struct Deadline {
    uint16_t last;
    int32_t left;
};
Deadline After(uint16_t seconds) { return {Tick(), int32_t(seconds) * ticksPerSecond}; }
bool Passed(Deadline& d) {
    uint16_t now = Tick();
    if (now != d.last) {
        d.last = now;
        --d.left;
    }
    return d.left <= 0;
}

void Send(const char* text) {
    for (; *text; ++text) {
        Deadline d = After(2);
        while (!(PortIn(regLineStatus) & lsrThrEmpty) && !Passed(d)) {}
        PortOut(regData, static_cast<uint8_t>(*text));
    }
}

// Reads what the modem says until `word` has come and a line end after it.
bool Expect(const char* word, uint16_t seconds) {
    Deadline d = After(seconds);
    uint8_t matched = 0;
    bool seen = false;
    while (!Passed(d)) {
        if (!(PortIn(regLineStatus) & lsrDataReady)) continue;
        uint8_t c = PortIn(regData);
        if (seen && c == '\n') return true;
        if (seen) continue;
        matched = (c == static_cast<uint8_t>(word[matched])) ? static_cast<uint8_t>(matched + 1) : (c == word[0] ? 1 : 0);
        if (word[matched] == 0) seen = true;
    }
    return false;
}

void Finish(bool ok, const char* what) {
    ReportLine(TextFrom(ok ? "ANSWER: " : "ANSWER: time-out: ") + what);
    ExitProgram(ok ? 0 : 1);
}

void Answer() {
    PortOut(regInterruptEnable, 0);
    PortOut(regLineControl, 0x80);   // divisor latch: 38400 bps
    PortOut(regData, 3);
    PortOut(regInterruptEnable, 0);
    PortOut(regLineControl, 0x03);   // 8 data bits, no parity, 1 stop bit
    PortOut(regFifoControl, 0x07);
    PortOut(regModemControl, mcrDtr | mcrRts);
    while (PortIn(regLineStatus) & lsrDataReady) (void)PortIn(regData);
    // No ATZ: a reset would also forget a call that is ringing already.
    Send("AT\r");
    if (!Expect("OK", 5)) Finish(false, "no OK after AT");
    Send("ATS0=1\r");
    if (!Expect("OK", 5)) Finish(false, "no OK after ATS0=1");
    ReportLine(TextFrom("ANSWER: waiting for a call"));
    uint16_t handle;
    if (DosCreate(TextFrom("ANSWER.RDY"), handle) == dosOk) DosClose(handle);
    if (!Expect("CONNECT", 120)) Finish(false, "no CONNECT");
    Deadline d = After(10);
    while (!(PortIn(regModemStatus) & msrDcd) && !Passed(d)) {}
    // The UART as the machine started with it, FIFO off, so the door finds
    // no set-up of ours to lean on.
    PortOut(regFifoControl, 0x00);
    Finish((PortIn(regModemStatus) & msrDcd) != 0, "carrier");
}

void HangUp() {
    Deadline d = After(10);
    while (!(PortIn(regLineStatus) & lsrTransmitterEmpty) && !Passed(d)) {}
    DelayMs(500);
    PortOut(regModemControl, 0);
    d = After(10);
    while ((PortIn(regModemStatus) & msrDcd) && !Passed(d)) {}
    Finish(!(PortIn(regModemStatus) & msrDcd), "hung up");
}

}  // namespace

void ProgramMain() {
    Text mode = ParamStr(1);
    if (mode.Is("HANGUP") || mode.Is("hangup")) HangUp();
    Answer();
}
