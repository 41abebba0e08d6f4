// The serial port driver: one 8250/16450/16550 UART programmed through its
// registers (RBR/THR, IER, IIR/FCR, LCR, MCR, LSR, MSR; DLL/DLM while LCR bit 7
// selects the divisor latch), its receive interrupt served by our own handler
// through the 8259 controllers at 20h and A0h, a 1024-byte receive ring, and
// polled sending with CTS and XON/XOFF flow control and a time-out counted in
// BIOS timer ticks.
#include "platform/machine.h"
#include "runtime/runtime.h"

namespace {

// UART registers, as offsets from the base address.
enum : uint16_t {
    regData = 0,            // RBR (read), THR (write); DLL while the latch is selected
    regInterruptEnable = 1, // IER; DLM while the latch is selected
    regInterruptId = 2,     // IIR (read)
    regFifoControl = 2,     // FCR (write)
    regLineControl = 3,     // LCR
    regModemControl = 4,    // MCR
    regLineStatus = 5,      // LSR
    regModemStatus = 6,     // MSR
};

enum : uint8_t {
    ierRxData = 0x01,
    iirCauseMask = 0x07,    // the FIFO's character time-out (0Ch) shares the low bits
    iirRxData = 0x04,
    lcrDivisorLatch = 0x80,
    mcrDtr = 0x01,
    mcrRts = 0x02,
    mcrOut2 = 0x08,         // gates the UART's interrupt onto the controller's line
    lsrDataReady = 0x01,
    lsrThrEmpty = 0x20,
    lsrTransmitterEmpty = 0x40,   // holding register (or FIFO) and shift register both empty
    msrCts = 0x10,
    msrDcd = 0x80,
};

// The 8259 controllers: command port (end of interrupt), mask register beside it.
enum : uint16_t { firstPic = 0x20, secondPicBase = 0xA0 };
enum : uint8_t { picEndOfInterrupt = 0x20 };
// The first controller's line 2 carries the second controller's requests.
enum : uint8_t { cascadeMask = 0x04 };

enum : uint8_t { xonChar = 0x11, xoffChar = 0x13 };

constexpr uint16_t rxRingSize = 1024;      // a power of two: indices wrap by mask
constexpr uint16_t sendBudgetTicks = 2160; // about two minutes at 18.2 ticks a second
// Characters one interrupt takes at most: four FIFOs' worth, more than a
// 16550 gathers between two interrupts at any speed, so that a line that
// never stops showing data cannot keep the main program from running.
constexpr uint16_t charsPerInterrupt = 64;

struct PortEntry {
    uint16_t base;
    uint8_t vector;   // the standard line's vector
    uint8_t mask;     // the standard line's bit in the first controller's mask
};
const PortEntry portTable[4] = {
    {0x3F8, 0x0C, 0x10},   // COM1: line 4
    {0x2F8, 0x0B, 0x08},   // COM2: line 3
    {0x3E8, 0x0C, 0x10},   // COM3: line 4, shared with COM1
    {0x2E8, 0x0B, 0x08},   // COM4: line 3, shared with COM2
};

// Port state, valid while portOpen. Written by the main program only, with
// the handler not installed (ComOpen, ComClose); the handler reads portBase
// and secondPic.
PROGRAM_DATA bool portOpen = false;
PROGRAM_DATA uint16_t portBase = 0;
PROGRAM_DATA uint8_t irqVector = 0;
PROGRAM_DATA uint8_t picMask = 0;
PROGRAM_DATA uint16_t picBase = 0;
PROGRAM_DATA bool secondPic = false;
PROGRAM_DATA FarAddress savedVector = 0;

// Receive state shared with the handler. Each index has one writer and is one
// 16-bit word, stored in one write: rxTail and the ring's bytes by the handler,
// rxHead by ComReadChar (ComOpen sets both before the handler is unmasked).
// The ring is volatile too, so that the compiler keeps the byte's store ahead
// of the index's.
PROGRAM_DATA volatile uint8_t rxRing[rxRingSize];
PROGRAM_DATA volatile uint16_t rxTail = 0;
PROGRAM_DATA volatile uint16_t rxHead = 0;
PROGRAM_DATA volatile bool xoffReceived = false;
// Receive interrupts taken, by the handler only: a wait that halts tells by it
// whether one came after its looks (see IdleUntilInterrupt).
PROGRAM_DATA volatile uint16_t receiveInterrupts = 0;

// FIFO control for a trigger level; the FIFOs are enabled, never reset.
// Main program; the port's base must be set.
void WriteFifoControl(int16_t triggerLevel) {
    uint8_t value;
    switch (triggerLevel) {
    case 1: value = 0x01; break;
    case 4: value = 0x41; break;
    case 8: value = 0x81; break;
    case 14: value = 0xC1; break;
    default: value = 0x00; break;   // FIFO off
    }
    PortOut(portBase + regFifoControl, value);
}

// The line is the first controller's line 2, the cascade: its mask bit is the
// whole second controller's (the disk's and the clock's lines among them), so
// the door neither unmasks nor masks it (on an AT bus a card set to IRQ 2
// raises line 9, the line to name). Port state must be set.
bool LineIsCascade() {
    return !secondPic && picMask == cascadeMask;
}

// The holding register (or FIFO) and the shift register are both empty.
// Main program; the port's base must be set.
bool TransmitterEmpty() {
    return (PortIn(portBase + regLineStatus) & lsrTransmitterEmpty) != 0;
}

// Count one change of the BIOS tick word against a budget. False once the
// budget is spent. Main program.
bool BudgetLeft(uint16_t& lastTick, uint16_t& budget) {
    uint16_t tick = PeekWord(biosDataSegment, biosTickOffset);
    if (tick != lastTick) {
        lastTick = tick;
        budget = static_cast<uint16_t>(budget - 1);
    }
    return budget != 0;
}

}  // namespace

PROGRAM_DATA bool ctsFlow = true;
PROGRAM_DATA bool xonXoffFlow = true;

// Open a port (1-4) on DoorState.irqLine and hook its receive interrupt. Speed
// and line format stay as they were. Main program, interrupts on.
void ComOpen(int16_t port) {
    if (portOpen || port < 1 || port > 4) return;
    int16_t line = DoorState.irqLine;
    // Start-up rejects other lines; a vector computed from one would be some
    // other device's, so the port stays closed.
    if (line < 0 || line > 15) return;

    secondPic = line > 7;
    picBase = secondPic ? secondPicBase : firstPic;
    const PortEntry& entry = portTable[port - 1];
    portBase = entry.base;
    if (line == 0) {
        irqVector = entry.vector;
        picMask = entry.mask;
    } else {
        irqVector = static_cast<uint8_t>(line <= 7 ? line + 0x08 : line + 0x68);
        picMask = static_cast<uint8_t>(1u << (line & 7));
    }

    // Whatever the UART holds from before is stale: clear data ready and a
    // pending identification.
    (void)PortIn(portBase + regData);
    (void)PortIn(portBase + regInterruptId);

    InterruptsOff();
    savedVector = GetVector(irqVector);
    SetVector(irqVector, HandlerAddress(ComReceiveInterrupt));
    rxHead = 0;
    rxTail = 0;
    PortOut(portBase + regModemControl,
            static_cast<uint8_t>(PortIn(portBase + regModemControl) | mcrDtr | mcrRts | mcrOut2));
    PortOut(portBase + regInterruptEnable, ierRxData);
    // Only the line's own bit: on the second controller the first one's
    // cascade line is left as the machine has it.
    if (!LineIsCascade()) PortOut(picBase + 1, static_cast<uint8_t>(PortIn(picBase + 1) & ~picMask));
    InterruptsOn();

    WriteFifoControl(14);
    // Once more with the FIFO on: an emulated 16550 (DOSBox's) arms the
    // receiver's character time-out only when this register is written while
    // its FIFO is enabled, and without the time-out fewer characters than the
    // trigger level (a one-byte answer, a single keystroke) would never raise
    // an interrupt. A real 16550 takes the same value again unchanged.
    PortOut(portBase + regInterruptEnable, ierRxData);
    portOpen = true;
}

// Unhook the interrupt and release the port: line masked (the cascade line
// excepted), UART interrupts off, OUT2 and RTS off, DTR left on, speed and
// line format kept. Main program, interrupts on.
void ComClose() {
    if (!portOpen) return;
    portOpen = false;
    // A 16550 empties both FIFOs when they are switched off: the last
    // characters sent would be lost unless the transmitter has sent them.
    // Where the line's far side may still be taking them after the bit shows
    // (an emulator's modem passes on what the UART sent only every so often),
    // a few tick changes more let them arrive before the line goes.
    const LineDrain drain = TransmitterDrain();
    uint16_t lastTick = PeekWord(biosDataSegment, biosTickOffset);
    uint16_t budget = drain.budgetTicks;
    bool empty = false;
    while (!(empty = TransmitterEmpty()) && BudgetLeft(lastTick, budget)) {
    }
    if (empty && drain.settleTicks > 0) {
        uint16_t settle = drain.settleTicks;
        lastTick = PeekWord(biosDataSegment, biosTickOffset);
        while (BudgetLeft(lastTick, settle)) HaltUntilInterrupt();
    }
    WriteFifoControl(0);

    InterruptsOff();
    if (!LineIsCascade()) PortOut(picBase + 1, static_cast<uint8_t>(PortIn(picBase + 1) | picMask));
    PortOut(portBase + regInterruptEnable, 0x00);
    PortOut(portBase + regModemControl,
            static_cast<uint8_t>(PortIn(portBase + regModemControl) & ~mcrOut2));
    SetVector(irqVector, savedVector);
    InterruptsOn();

    PortOut(portBase + regModemControl,
            static_cast<uint8_t>(PortIn(portBase + regModemControl) & ~mcrRts));
}

// Speed and line format together; nothing without an open port. Main program.
void ComSetParams(int32_t speed, int16_t dataBits, int16_t parity, int16_t stopBits) {
    if (!portOpen) return;
    ComSetSpeed(speed);
    ComSetLineFormat(dataBits, parity, stopBits);
}

// Program the divisor 115200 div speed. A speed whose divisor does not fit the
// latch's 1-FFFFh (0, a negative speed, above 115200, or 1) leaves the speed
// as it was: a divisor of 0 or a wrapped one would put the line at a rate
// nobody asked for. Main program, open port.
void ComSetSpeed(int32_t speed) {
    if (!portOpen || speed <= 0) return;
    int32_t divisor = 115200 / speed;
    if (divisor < 1 || divisor > 0xFFFF) return;

    // The latch shares offset 0 with the receive buffer the handler reads, so
    // the handler must not run while it is selected.
    InterruptsOff();
    uint8_t lineControl = PortIn(portBase + regLineControl);
    PortOut(portBase + regLineControl, static_cast<uint8_t>(lineControl | lcrDivisorLatch));
    PortOut(portBase + regData, static_cast<uint8_t>(divisor & 0xFF));
    PortOut(portBase + regInterruptEnable, static_cast<uint8_t>((divisor >> 8) & 0xFF));
    PortOut(portBase + regLineControl, lineControl);
    InterruptsOn();
}

// Data bits 5-8, parity 0 none / 1 even / 2 odd, stop bits 1-2; anything
// outside leaves the line format as it was. Main program, open port.
void ComSetLineFormat(int16_t dataBits, int16_t parity, int16_t stopBits) {
    if (!portOpen) return;
    if (parity < 0 || parity > 2 || dataBits < 5 || dataBits > 8 || stopBits < 1 || stopBits > 2)
        return;
    uint8_t value = static_cast<uint8_t>(dataBits - 5);
    if (stopBits == 2) value |= 0x04;
    if (parity == 1) value |= 0x18;
    if (parity == 2) value |= 0x08;
    InterruptsOff();
    PortOut(portBase + regLineControl, value);   // whole: divisor latch and break off
    InterruptsOn();
}

// FIFO trigger level 1, 4, 8 or 14; any other value turns the FIFO off. No
// effect on a UART without FIFO. Main program, open port.
void ComSetFifo(int16_t triggerLevel) {
    if (!portOpen) return;
    WriteFifoControl(triggerLevel);
}

// A received character is waiting in the ring. Any context; never touches a
// port, so it is false when no port was ever opened.
bool ComCharReady() {
    return rxHead != rxTail;
}

// The next received character (high byte 0), or FFFFh with the ring empty.
// Main program only: the sole writer of rxHead. Interrupts stay on.
uint16_t ComReadChar() {
    uint16_t head = rxHead;
    uint16_t tail = rxTail;                 // written by the handler only
    if (head == tail) return 0xFFFF;
    uint8_t ch = rxRing[head];
    rxHead = static_cast<uint16_t>((head + 1) & (rxRingSize - 1));
    NotIdle();   // the polls that found this character were not idle
    return ch;
}

// DCD is present. Main program. Without an open port there is no line and no
// caller on it: false, without touching a port, so a remote call that has no
// port ends as a lost carrier ends, through the shutdown, instead of waiting
// on a caller who cannot be there.
bool ComCarrier() {
    if (!portOpen) return false;
    return (PortIn(portBase + regModemStatus) & msrDcd) != 0;
}

// Send one character: CTS, then an XOFF hold, then the transmitter, within a
// budget of 2160 tick changes for CTS and transmitter together; a character
// that does not get through in time is dropped silently, as is every
// character while no port is open. Main program, interrupts on (the handler
// must be able to end an XOFF hold).
void ComSendChar(uint8_t ch) {
    if (!portOpen) return;
    uint16_t lastTick = PeekWord(biosDataSegment, biosTickOffset);
    uint16_t budget = sendBudgetTicks;

    PortOut(portBase + regModemControl,
            static_cast<uint8_t>(PortIn(portBase + regModemControl) | mcrDtr | mcrRts | mcrOut2));

    // While CTS is low or an XOFF holds output the wait halts between looks:
    // the receive interrupt ends a hold, the timer's tick brings the next look
    // at CTS and the carrier. The transmitter raises no interrupt here, so
    // its own wait polls.
    if (ctsFlow) {
        while (!(PortIn(portBase + regModemStatus) & msrCts)) {
            if (!BudgetLeft(lastTick, budget)) return;
            IdleUntilInterrupt();
        }
    }
    if (xonXoffFlow) {
        // No time limit: XON, any other character or a lost carrier ends it.
        while (xoffReceived && (PortIn(portBase + regModemStatus) & msrDcd)) IdleUntilInterrupt();
    }
    while (!(PortIn(portBase + regLineStatus) & lsrThrEmpty)) {
        if (!BudgetLeft(lastTick, budget)) return;
    }

    InterruptsOff();
    PortOut(portBase + regData, ch);
    InterruptsOn();
}

// The receive interrupt handler. Hardware only: entered with interrupts off,
// it runs to its end and never calls the vector's previous handler.
// It reads on while the line status shows data ready after every character,
// XON and XOFF included, so no character is left in the FIFO once the
// interrupt is acknowledged (on an edge-triggered controller one left behind
// would never raise the line again). With 1023 characters unread the ring is
// full and a new character is read and dropped: storing it would make the
// ring read as empty and lose all 1024. After charsPerInterrupt characters
// with data still ready it stops; the interrupt enable register is written
// off and on again, so the UART raises its line anew and the next interrupt
// takes the rest once the main program has run.
void ComReceiveInterrupt() {
    uint8_t id = PortIn(portBase + regInterruptId);
    if ((id & iirCauseMask) == iirRxData) {
        uint16_t taken = 0;
        for (;;) {
            uint8_t ch = PortIn(portBase + regData);
            if (xonXoffFlow && ch == xoffChar) {
                xoffReceived = true;
            } else if (xonXoffFlow && ch == xonChar) {
                xoffReceived = false;
            } else {
                xoffReceived = false;   // any other character resumes output too
                uint16_t tail = rxTail;
                uint16_t next = static_cast<uint16_t>((tail + 1) & (rxRingSize - 1));
                if (next != rxHead) {
                    rxRing[tail] = ch;  // the byte first, then the index
                    rxTail = next;
                }
            }
            if (!(PortIn(portBase + regLineStatus) & lsrDataReady)) break;
            if (++taken == charsPerInterrupt) {
                PortOut(portBase + regInterruptEnable, 0x00);
                PortOut(portBase + regInterruptEnable, ierRxData);
                break;
            }
        }
    }
    receiveInterrupts = static_cast<uint16_t>(receiveInterrupts + 1);
    if (secondPic) PortOut(secondPicBase, picEndOfInterrupt);
    PortOut(firstPic, picEndOfInterrupt);
}

uint16_t ComInterruptCount() { return receiveInterrupts; }
