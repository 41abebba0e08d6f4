// Two cascaded 8259A programmable interrupt controllers, as a PC/AT wires
// them: the master at 20h/21h serves lines 0-7, the slave at A0h/A1h lines
// 8-15 and drives the master's line 2. Registers as the 8259A names them:
// IRR (interrupt request), ISR (in service), IMR (mask); initialisation words
// ICW1-ICW4 as named states; OCW1 (mask), OCW2 (end of interrupt, rotation),
// OCW3 (read IRR/ISR, poll, special mask). Fully nested priority, with the
// rotation commands moving the lowest-priority line.
#include "platform/hosted/hosted.h"

namespace {

enum PicInit : uint8_t { picExpectIcw2, picExpectIcw3, picExpectIcw4, picReady };

enum : uint8_t {
    icw1Icw4Needed = 0x01,
    icw1Single = 0x02,
    icw1LevelTriggered = 0x08,
    icw1Select = 0x10,          // a command-port write with this bit is ICW1
    icw4Mode8086 = 0x01,
    icw4AutoEoi = 0x02,
    ocw3Select = 0x08,          // with bit 4 clear: OCW3 rather than OCW2
    ocw3ReadRegister = 0x02,
    ocw3ReadIsr = 0x01,
    ocw3Poll = 0x04,
    ocw3SpecialMaskSet = 0x60,
    ocw3SpecialMaskReset = 0x40,
    ocw2Eoi = 0x20,
    ocw2Specific = 0x40,
    ocw2Rotate = 0x80,
    cascadeLine = 2,
};

struct Pic8259 {
    uint8_t irr;            // edge latches (edge mode), as the inputs demand
    uint8_t isr;
    uint8_t imr;
    uint8_t lines;          // levels at the IR inputs
    uint8_t vectorBase;     // ICW2, bits 7-3
    uint8_t icw1, icw3, icw4;
    PicInit init;
    bool readIsr;           // OCW3: the command port reads ISR, else IRR
    bool pollPending;       // OCW3 poll: the next command-port read is the poll word
    bool specialMask;
    bool rotateOnAutoEoi;
    uint8_t priorityAdd;    // the line of highest priority
};

Pic8259 pics[2];            // 0 master, 1 slave
int lastAcknowledged = -1;

bool LevelTriggered(const Pic8259& p) { return p.icw1 & icw1LevelTriggered; }

// The requests as IRR shows them: a level-triggered input is its level; an
// edge-triggered one was latched by a rising edge and is still high.
uint8_t Requests(const Pic8259& p) { return LevelTriggered(p) ? p.lines : uint8_t(p.irr & p.lines); }

// Priority 0 (highest) - 7 of the best line in mask; 8 when none.
int BestPriority(const Pic8259& p, uint8_t mask) {
    for (int priority = 0; priority < 8; ++priority)
        if (mask & (1 << ((priority + p.priorityAdd) & 7))) return priority;
    return 8;
}

// The line this controller would present now, or -1.
int PendingLine(const Pic8259& p) {
    uint8_t requests = uint8_t(Requests(p) & ~p.imr);
    if (!requests) return -1;   // the usual case, asked at every machine-service call
    int request = BestPriority(p, requests);
    uint8_t inService = p.specialMask ? uint8_t(p.isr & ~p.imr) : p.isr;
    if (request >= BestPriority(p, inService)) return -1;
    return (request + p.priorityAdd) & 7;
}

void SetInput(Pic8259& p, int line, bool raised) {
    uint8_t bit = uint8_t(1 << line);
    if (raised) {
        if (!(p.lines & bit)) p.irr |= bit;   // rising edge
        p.lines |= bit;
    } else {
        p.lines &= uint8_t(~bit);
    }
}

// The slave's INT output is the master's line 2; called after every change.
void PicUpdate() { SetInput(pics[0], cascadeLine, PendingLine(pics[1]) >= 0); }

// The in-service line of highest priority (a non-specific EOI's), or -1.
int HighestInService(const Pic8259& p) {
    int priority = BestPriority(p, p.isr);
    return priority == 8 ? -1 : (priority + p.priorityAdd) & 7;
}

void EndOfInterrupt(Pic8259& p, int line, bool rotate) {
    if (line < 0) return;
    p.isr &= uint8_t(~(1 << line));
    if (rotate) p.priorityAdd = uint8_t((line + 1) & 7);
}

// INTA on one controller: the line goes in service (unless auto-EOI).
int Acknowledge(Pic8259& p) {
    int line = PendingLine(p);
    if (line < 0) return 7;   // the request went away: the 8259A answers line 7
    uint8_t bit = uint8_t(1 << line);
    p.irr &= uint8_t(~bit);
    if (p.icw4 & icw4AutoEoi) {
        if (p.rotateOnAutoEoi) p.priorityAdd = uint8_t((line + 1) & 7);
    } else {
        p.isr |= bit;
    }
    return line;
}

void WriteCommand(Pic8259& p, uint8_t value) {
    if (value & icw1Select) {
        // ICW1 starts initialisation: mask, requests and service cleared.
        p.icw1 = value;
        p.imr = 0;
        p.isr = 0;
        p.irr = 0;
        p.readIsr = false;
        p.pollPending = false;
        p.specialMask = false;
        p.rotateOnAutoEoi = false;
        p.priorityAdd = 0;
        p.icw4 = 0;
        p.init = picExpectIcw2;
        if (!(value & icw1Icw4Needed)) MachineNote("pic", "ICW1 without ICW4 (MCS-80 mode) is not modelled");
        return;
    }
    if (value & ocw3Select) {
        if (value & ocw3ReadRegister) p.readIsr = value & ocw3ReadIsr;
        p.pollPending = value & ocw3Poll;
        if ((value & ocw3SpecialMaskSet) == ocw3SpecialMaskSet) p.specialMask = true;
        else if ((value & ocw3SpecialMaskSet) == ocw3SpecialMaskReset) p.specialMask = false;
        return;
    }
    // OCW2: bits 7-5 rotate, specific, end of interrupt; bits 2-0 the line.
    int line = value & 7;
    switch (value & 0xE0) {
    case ocw2Eoi:                                   // non-specific EOI
        EndOfInterrupt(p, HighestInService(p), false);
        break;
    case ocw2Eoi | ocw2Specific:                    // specific EOI
        EndOfInterrupt(p, line, false);
        break;
    case ocw2Rotate | ocw2Eoi:                      // rotate on non-specific EOI
        EndOfInterrupt(p, HighestInService(p), true);
        break;
    case ocw2Rotate | ocw2Eoi | ocw2Specific:       // rotate on specific EOI
        EndOfInterrupt(p, line, true);
        break;
    case ocw2Rotate | ocw2Specific:                 // set priority: line lowest
        p.priorityAdd = uint8_t((line + 1) & 7);
        break;
    case ocw2Rotate:                                // rotate in auto-EOI mode: set
        p.rotateOnAutoEoi = true;
        break;
    case 0x00:                                      // rotate in auto-EOI mode: clear
        p.rotateOnAutoEoi = false;
        break;
    default:                                        // 40h: no operation
        break;
    }
}

void WriteData(Pic8259& p, uint8_t value) {
    switch (p.init) {
    case picExpectIcw2:
        p.vectorBase = value & 0xF8;
        if (!(p.icw1 & icw1Single)) p.init = picExpectIcw3;
        else p.init = (p.icw1 & icw1Icw4Needed) ? picExpectIcw4 : picReady;
        break;
    case picExpectIcw3:
        p.icw3 = value;
        p.init = (p.icw1 & icw1Icw4Needed) ? picExpectIcw4 : picReady;
        break;
    case picExpectIcw4:
        p.icw4 = value;
        if (!(value & icw4Mode8086)) MachineNote("pic", "ICW4 in MCS-80 mode is not modelled");
        p.init = picReady;
        break;
    case picReady:                                  // OCW1
        p.imr = value;
        break;
    }
}

uint8_t ReadCommand(Pic8259& p) {
    if (p.pollPending) {
        // Poll: the highest request is acknowledged as by INTA, on this
        // controller only (no cascade address goes out): a master answering
        // line 2 leaves the slave's request for the slave's own poll.
        p.pollPending = false;
        if (PendingLine(p) < 0) return 0;
        return uint8_t(0x80 | Acknowledge(p));
    }
    return p.readIsr ? p.isr : Requests(p);
}

// Power-on as the BIOS leaves the controllers: edge-triggered, cascaded, 8086
// mode, vector bases 08h and 70h, every device line masked but the timer,
// the keyboard and the cascade.
void BiosProgram(Pic8259& p, uint8_t base, uint8_t icw3, uint8_t mask) {
    p = Pic8259{};
    WriteCommand(p, icw1Select | icw1Icw4Needed);
    WriteData(p, base);
    WriteData(p, icw3);
    WriteData(p, icw4Mode8086);
    WriteData(p, mask);
}

}  // namespace

void PicReset() {
    BiosProgram(pics[0], 0x08, 1 << cascadeLine, 0xF8);
    BiosProgram(pics[1], 0x70, cascadeLine, 0xFF);
    lastAcknowledged = -1;
    PicUpdate();
}

void PicSetLine(int irq, bool raised) {
    if (irq < 0 || irq > 15) return;
    if (irq < 8 && irq != cascadeLine) SetInput(pics[0], irq, raised);
    else if (irq >= 8) SetInput(pics[1], irq - 8, raised);
    else MachineNote("pic", "a device on line 2 (the cascade) is ignored");
    PicUpdate();
}

int PicPendingVector() {
    int line = PendingLine(pics[0]);
    if (line < 0) return -1;
    if (line == cascadeLine) {
        int slaveLine = PendingLine(pics[1]);
        return pics[1].vectorBase + (slaveLine < 0 ? 7 : slaveLine);
    }
    return pics[0].vectorBase + line;
}

void PicAcknowledge() {
    int line = Acknowledge(pics[0]);
    if (line == cascadeLine) line = 8 + Acknowledge(pics[1]);
    lastAcknowledged = line;
    PicUpdate();
}

int PicLastAcknowledgedIrq() { return lastAcknowledged; }

uint8_t PicPortRead(uint16_t port) {
    Pic8259& p = pics[(port & 0x80) ? 1 : 0];
    uint8_t value = (port & 1) ? p.imr : ReadCommand(p);
    PicUpdate();
    return value;
}

void PicPortWrite(uint16_t port, uint8_t value) {
    Pic8259& p = pics[(port & 0x80) ? 1 : 0];
    if (port & 1) WriteData(p, value);
    else WriteCommand(p, value);
    PicUpdate();
}
