// Four 16550A UARTs at 3F8h, 2F8h, 3E8h and 2E8h (COM1-COM4) on lines 4, 3, 4
// and 3, each wired to a connection. Registers as the datasheet names them:
// RBR/THR and DLL at offset 0, IER and DLM at 1, IIR/FCR at 2, LCR, MCR, LSR,
// MSR, SCR. With the FIFOs off (or on a 16450, which has none) the chip acts
// as its predecessors: one receive holding register, one transmit holding
// register. The line sends as fast as the far side takes bytes; it receives
// them no faster than the programmed speed carries them (a quiet line has a
// FIFO's worth at once, so a keystroke or a short answer is not held up), so
// a caller who floods the line costs what the line's rate costs, not what the
// far side can send. The receiver's character time-out is four character
// times, at most half a millisecond, so a slow programmed speed does not hold
// up a caller's keystroke on a fast socket. In a real run the bytes
// that leave the shift register travel on a short line of their own (a few
// kilobytes) that reaches the connection in one write when it is full, at
// every pump (once a millisecond while the program runs) and before the
// machine sleeps, so a door sending one character per THRE costs one system
// call per line-full, not one per character; a line the far side does not
// take holds the shift register busy as before.

#include "platform/hosted/connection.h"
#include "platform/hosted/hosted.h"

namespace {

enum : uint8_t {
    regData = 0,            // RBR read, THR write; DLL with DLAB
    regInterruptEnable = 1, // IER; DLM with DLAB
    regInterruptId = 2,     // IIR read, FCR write
    regLineControl = 3,
    regModemControl = 4,
    regLineStatus = 5,
    regModemStatus = 6,
    regScratch = 7,
};

enum : uint8_t {
    ierRxData = 0x01,
    ierThre = 0x02,
    ierLine = 0x04,
    ierModem = 0x08,

    iirNone = 0x01,
    iirModem = 0x00,
    iirThre = 0x02,
    iirRxData = 0x04,
    iirLine = 0x06,
    iirRxTimeout = 0x0C,
    iirIdBits = 0x0F,
    iirFifoBits = 0xC0,

    fcrEnable = 0x01,
    fcrRxReset = 0x02,
    fcrTxReset = 0x04,
    fcrDmaMode = 0x08,
    fcrTrigger = 0xC0,

    lcrWordLength = 0x03,
    lcrTwoStopBits = 0x04,
    lcrParity = 0x08,
    lcrBreak = 0x40,
    lcrDlab = 0x80,

    mcrDtr = 0x01,
    mcrRts = 0x02,
    mcrOut1 = 0x04,
    mcrOut2 = 0x08,
    mcrLoop = 0x10,

    lsrDataReady = 0x01,
    lsrOverrun = 0x02,
    lsrParityError = 0x04,
    lsrFramingError = 0x08,
    lsrBreak = 0x10,
    lsrThre = 0x20,
    lsrTemt = 0x40,
    lsrFifoError = 0x80,
    lsrErrors = lsrOverrun | lsrParityError | lsrFramingError | lsrBreak,

    msrDcts = 0x01,
    msrDdsr = 0x02,
    msrTeri = 0x04,
    msrDdcd = 0x08,
    msrCts = 0x10,
    msrDsr = 0x20,
    msrRi = 0x40,
    msrDcd = 0x80,
    msrDeltas = 0x0F,
};

constexpr int fifoSize = 16;
constexpr int lineSize = 4096;   // the real run's line between shift register and connection
constexpr uint64_t maxTimeoutMicros = 500;
constexpr uint32_t clockDivisorBase = 115200;   // 1.8432 MHz / 16

struct ByteFifo {
    uint8_t bytes[fifoSize];
    uint8_t head, count;

    void Clear() { head = count = 0; }
    void Push(uint8_t b) { bytes[(head + count++) % fifoSize] = b; }
    uint8_t Pop() {
        uint8_t b = bytes[head];
        head = uint8_t((head + 1) % fifoSize);
        --count;
        return b;
    }
    uint8_t At(int i) const { return bytes[(head + i) % fifoSize]; }
    void Drop(int n) {
        head = uint8_t((head + n) % fifoSize);
        count = uint8_t(count - n);
    }
};

struct Uart {
    // Registers.
    uint8_t rbr;            // the byte read last (what RBR shows when empty)
    uint8_t ier, iir, fcr, lcr, mcr, lsr, msr, scr;
    uint16_t divisor;
    // Hidden latches.
    ByteFifo rx, tx;        // one byte deep each with the FIFOs off
    uint8_t tsr;
    bool tsrFull;           // the transmitter shift register holds a byte the far side has not taken
    uint8_t line[lineSize]; // real run: sent bytes on their way to the connection
    int lineCount;
    bool threPending;       // the THRE interrupt cause, cleared by an IIR read that reports it or a THR write
    bool rxTimedOut;        // the character time-out indication
    uint64_t rxQuietSince;  // the receiver FIFO's last push or pop
    uint64_t rxLineNanos;   // when the line has carried the bytes received so far
    bool rxThrottled;       // the last look took all the line had carried: more may wait
    bool irqOut;            // the interrupt output after the OUT2 gate
    // Wiring.
    Connection* connection; // null: no UART at this address
    bool hasFifo;
    int irq;                // the interrupt request line the card is jumpered to
    // What the far side was told last.
    uint32_t toldSpeed;
    uint8_t toldLine;
    bool toldLineValid;
    uint8_t toldModem;      // mcrDtr | mcrRts, 0xFF before the first
    // The value each register read gave last, to tell polling from news.
    uint8_t lastRead[8];
};

Uart uarts[4];
const uint16_t uartBase[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
const int standardIrq[4] = {4, 3, 4, 3};

bool FifoOn(const Uart& u) { return u.fcr & fcrEnable; }
int Capacity(const Uart& u) { return FifoOn(u) ? fifoSize : 1; }
bool Loopback(const Uart& u) { return u.mcr & mcrLoop; }

int TriggerLevel(const Uart& u) {
    static const int levels[4] = {1, 4, 8, 14};
    return levels[u.fcr >> 6];
}

uint32_t Speed(const Uart& u) { return u.divisor ? clockDivisorBase / u.divisor : 0; }

// Half bits of one character at the programmed format (start, data, parity, stop).
uint32_t CharacterHalfBits(const Uart& u) {
    return 2 * (1 + 5 + (u.lcr & lcrWordLength) + ((u.lcr & lcrParity) ? 1 : 0)) +
           ((u.lcr & lcrTwoStopBits) ? ((u.lcr & lcrWordLength) == 0 ? 3 : 4) : 2);
}

// Four character times.
uint64_t TimeoutMicros(const Uart& u) {
    uint32_t speed = Speed(u);
    if (!speed) return maxTimeoutMicros;
    uint64_t micros = 4ull * CharacterHalfBits(u) * 1000000ull / (2ull * speed);
    return micros < maxTimeoutMicros ? micros : maxTimeoutMicros;
}

// One character time on the receiving line, in nanoseconds (a divisor of 0
// counts as the fastest, 1).
uint64_t CharacterNanos(const Uart& u) {
    uint32_t speed = u.divisor ? clockDivisorBase / u.divisor : clockDivisorBase;
    return uint64_t(CharacterHalfBits(u)) * 1000000000ull / (2ull * speed);
}

// The shared interrupt line: COM1 and COM3 (and COM2 and COM4) drive one
// line, each through its own OUT2 gate.
void UpdateLine(int irq) {
    bool raised = false;
    for (int i = 0; i < 4; ++i)
        if (uarts[i].irq == irq && uarts[i].connection && uarts[i].irqOut) raised = true;
    PicSetLine(irq, raised);
}

// The highest pending cause wins; the line follows through OUT2.
void UartUpdateIrq(Uart& u) {
    uint8_t id = iirNone;
    bool rxLevel = FifoOn(u) ? u.rx.count >= TriggerLevel(u) : (u.lsr & lsrDataReady);
    if ((u.ier & ierLine) && (u.lsr & lsrErrors)) id = iirLine;
    else if ((u.ier & ierRxData) && u.rxTimedOut) id = iirRxTimeout;
    else if ((u.ier & ierRxData) && rxLevel) id = iirRxData;
    else if ((u.ier & ierThre) && u.threPending) id = iirThre;
    else if ((u.ier & ierModem) && (u.msr & msrDeltas)) id = iirModem;
    u.iir = uint8_t((FifoOn(u) ? iirFifoBits : 0) | id);
    // In loopback the OUT2 pin is held inactive, so nothing reaches the bus.
    u.irqOut = id != iirNone && (u.mcr & mcrOut2) && !Loopback(u);
    UpdateLine(u.irq);
}

void UpdateTransmitterStatus(Uart& u) {
    u.lsr &= uint8_t(~(lsrThre | lsrTemt));
    if (u.tx.count == 0) u.lsr |= lsrThre;
    if (u.tx.count == 0 && !u.tsrFull) u.lsr |= lsrTemt;
}

void ReceiveByte(Uart& u, uint8_t b) {
    if (u.rx.count >= Capacity(u)) {
        u.lsr |= lsrOverrun;   // the shift register's byte is lost
        return;
    }
    u.rx.Push(b);
    u.lsr |= lsrDataReady;
    u.rxQuietSince = ClockMicros();
}

// Set once the board has told the program to stop (see UartLetGo): from this
// time on, what a stalled far side does not take is lost.
uint64_t letGoDeadline = 0;
constexpr uint64_t letGoPatienceMicros = 1000000;

// The line's bytes to the connection, as many as it takes now.
void FlushLine(Uart& u) {
    if (!u.lineCount) return;
    size_t taken = u.connection->Send(u.line, size_t(u.lineCount));
    if (taken >= size_t(u.lineCount) || (letGoDeadline && ClockMicros() >= letGoDeadline)) {
        u.lineCount = 0;     // letting go: what the far side still does not take is lost
        return;
    }
    for (int i = int(taken); i < u.lineCount; ++i) u.line[i - int(taken)] = u.line[i];
    u.lineCount -= int(taken);
}

bool LineInUse() { return machineMode == MachineMode::real; }


// The transmitter: holding register (or FIFO) into the shift register, and
// out to the far side as fast as it takes bytes; in loopback into the
// receiver instead.
void Transmit(Uart& u) {
    bool wasEmpty = u.tx.count == 0;
    if (Loopback(u)) {
        if (u.tsrFull) ReceiveByte(u, u.tsr);
        u.tsrFull = false;
        while (u.tx.count) ReceiveByte(u, u.tx.Pop());
    } else if (LineInUse()) {
        if (u.lineCount == lineSize) FlushLine(u);
        if (u.tsrFull && u.lineCount < lineSize) {
            u.line[u.lineCount++] = u.tsr;
            u.tsrFull = false;
        }
        while (!u.tsrFull && u.tx.count && u.lineCount < lineSize) u.line[u.lineCount++] = u.tx.Pop();
        if (!u.tsrFull && u.tx.count) {
            u.tsr = u.tx.Pop();
            u.tsrFull = true;
        }
    } else {
        uint8_t out[fifoSize + 1];
        int n = 0;
        if (u.tsrFull) out[n++] = u.tsr;
        for (int i = 0; i < u.tx.count; ++i) out[n++] = u.tx.At(i);
        size_t taken = n ? u.connection->Send(out, size_t(n)) : 0;
        if (taken > size_t(n)) taken = size_t(n);
        if (u.tsrFull && taken) {
            u.tsrFull = false;
            --taken;
        }
        u.tx.Drop(int(taken));
        if (!u.tsrFull && u.tx.count) {
            u.tsr = u.tx.Pop();
            u.tsrFull = true;
        }
    }
    if (!wasEmpty && u.tx.count == 0) u.threPending = true;
    UpdateTransmitterStatus(u);
}

// Take from the far side what the receiver can hold and the line has carried
// since the last look at the programmed speed, no more; a line quiet for a
// FIFO's worth of character times has carried a FIFO's worth. Letting go, the
// receiver takes nothing: a receive handler runs dry and returns.
void Receive(Uart& u) {
    if (Loopback(u) || letGoDeadline) return;
    int room = Capacity(u) - u.rx.count;
    if (room <= 0) return;
    uint64_t now = ClockMicros() * 1000u;
    uint64_t character = CharacterNanos(u);
    uint64_t burst = uint64_t(fifoSize) * character;
    uint64_t from = u.rxLineNanos;
    if (from + burst < now) from = now - burst;
    uint64_t carried = now > from ? (now - from) / character : 0;
    size_t allowed = carried < uint64_t(room) ? size_t(carried) : size_t(room);
    u.rxThrottled = allowed == 0;
    if (!allowed) return;
    uint8_t in[fifoSize];
    size_t n = u.connection->Receive(in, allowed);
    if (n > allowed) n = allowed;
    for (size_t i = 0; i < n; ++i) ReceiveByte(u, in[i]);
    u.rxLineNanos = from + n * character;
    u.rxThrottled = n == allowed;
    if (n) MachineActivity();
}

// When the line will have carried what the receiver has room for, while a
// flood is held back by the line's speed; false when nothing is held back.
bool ThrottleDeadline(const Uart& u, uint64_t& clockMicros) {
    int room = Capacity(u) - u.rx.count;
    if (!u.rxThrottled || room <= 0 || letGoDeadline || Loopback(u)) return false;
    clockMicros = (u.rxLineNanos + uint64_t(room) * CharacterNanos(u) + 999u) / 1000u;
    return true;
}

// Modem status inputs, with their delta bits; in loopback the modem control
// outputs feed them (RTS to CTS, DTR to DSR, OUT1 to RI, OUT2 to DCD).
void RefreshModemInputs(Uart& u) {
    uint8_t in = 0;
    if (Loopback(u)) {
        if (u.mcr & mcrRts) in |= msrCts;
        if (u.mcr & mcrDtr) in |= msrDsr;
        if (u.mcr & mcrOut1) in |= msrRi;
        if (u.mcr & mcrOut2) in |= msrDcd;
    } else {
        Connection& c = *u.connection;
        if (c.ClearToSend()) in |= msrCts;
        if (c.DataSetReady()) in |= msrDsr;
        if (c.RingIndicator()) in |= msrRi;
        if (c.Carrier()) in |= msrDcd;
        // Letting go, the line is as good as hung up: no carrier to wait on
        // (an XOFF hold ends) and nothing to stop the transmitter.
        if (letGoDeadline) in = uint8_t((in & ~msrDcd) | msrCts);
    }
    uint8_t old = u.msr & 0xF0;
    uint8_t deltas = u.msr & msrDeltas;
    if ((old ^ in) & msrCts) deltas |= msrDcts;
    if ((old ^ in) & msrDsr) deltas |= msrDdsr;
    if ((old & msrRi) && !(in & msrRi)) deltas |= msrTeri;   // trailing edge only
    if ((old ^ in) & msrDcd) deltas |= msrDdcd;
    if ((old ^ in) != 0) MachineActivity();
    u.msr = uint8_t(in | deltas);
}

void CheckTimeout(Uart& u) {
    if (FifoOn(u) && u.rx.count && !u.rxTimedOut && ClockMicros() - u.rxQuietSince >= TimeoutMicros(u)) {
        u.rxTimedOut = true;
        MachineActivity();
    }
}

// Speed and format reach the far side once the divisor latch is closed.
void TellLine(Uart& u) {
    if (u.lcr & lcrDlab) return;
    uint32_t speed = Speed(u);
    uint8_t line = u.lcr & uint8_t(~lcrDlab);
    if (u.toldLineValid && speed == u.toldSpeed && line == u.toldLine) return;
    u.toldLineValid = true;
    u.toldSpeed = speed;
    u.toldLine = line;
    u.connection->SetLine(speed, line);
}

void TellModem(Uart& u) {
    uint8_t out = Loopback(u) ? 0 : uint8_t(u.mcr & (mcrDtr | mcrRts));   // loopback holds the pins inactive
    if (out == u.toldModem) return;
    u.toldModem = out;
    u.connection->SetModemControl(out & mcrDtr, out & mcrRts);
}

// The chip's master reset, then the line setting a BIOS leaves (9600 bits per
// second, 8 data bits, no parity, 1 stop bit). The card's jumper (its
// interrupt line), its far side and its kind of chip are no registers: they stay.
void UartReset(Uart& u) {
    Connection* connection = u.connection;
    bool hasFifo = u.hasFifo;
    int irq = u.irq;
    u = Uart{};
    u.connection = connection;
    u.hasFifo = hasFifo;
    u.irq = irq;
    u.ier = 0x00;
    u.iir = iirNone;
    u.fcr = 0x00;
    u.lcr = 0x03;
    u.mcr = 0x00;
    u.lsr = lsrThre | lsrTemt;
    u.msr = 0x00;
    u.scr = 0x00;
    u.divisor = 12;
    u.toldModem = 0xFF;
    for (uint8_t& r : u.lastRead) r = 0xFF;
}

// The transmitter FIFO emptied by a reset or a switch of the FIFOs: the
// holding side is empty at once (THRE, and its interrupt when it was not
// empty before); the shift register keeps the byte it is sending.
void EmptyTransmitterFifo(Uart& u) {
    if (u.tx.count) u.threPending = true;
    u.tx.Clear();
    UpdateTransmitterStatus(u);
}

void WriteFifoControl(Uart& u, uint8_t value) {
    if (!u.hasFifo) return;   // a 16450: offset 2 is read-only
    bool was = FifoOn(u);
    bool on = value & fcrEnable;
    if (was != on) {          // switching the FIFOs on or off empties them
        u.rx.Clear();
        EmptyTransmitterFifo(u);
        u.rxTimedOut = false;
        u.lsr &= uint8_t(~(lsrDataReady | lsrFifoError));
    }
    if (!on) {                // the other bits are taken only with bit 0 set
        u.fcr = 0;
        return;
    }
    if (value & fcrRxReset) {
        u.rx.Clear();
        u.rxTimedOut = false;
        u.lsr &= uint8_t(~(lsrDataReady | lsrFifoError));
    }
    if (value & fcrTxReset) EmptyTransmitterFifo(u);
    u.fcr = value & (fcrEnable | fcrDmaMode | fcrTrigger);
    if (value & fcrDmaMode) MachineNote("uart", "DMA mode is not modelled");
}

uint8_t ReadRegister(Uart& u, int offset) {
    uint8_t value = 0xFF;
    switch (offset) {
    case regData:
        if (u.lcr & lcrDlab) { value = uint8_t(u.divisor); break; }
        if (u.rx.count) {
            u.rbr = u.rx.Pop();
            u.rxQuietSince = ClockMicros();
            u.rxTimedOut = false;      // a read ends the time-out indication
            if (!u.rx.count) u.lsr &= uint8_t(~lsrDataReady);
            MachinePumpSoon();         // room for the next byte
        }
        value = u.rbr;
        break;
    case regInterruptEnable:
        value = (u.lcr & lcrDlab) ? uint8_t(u.divisor >> 8) : u.ier;
        break;
    case regInterruptId:
        value = u.iir;
        if ((u.iir & iirIdBits) == iirThre) u.threPending = false;   // reporting THRE ends it
        break;
    case regLineControl:
        value = u.lcr;
        break;
    case regModemControl:
        value = u.mcr;
        break;
    case regLineStatus:
        value = u.lsr;
        u.lsr &= uint8_t(~(lsrErrors | lsrFifoError));
        break;
    case regModemStatus:
        value = u.msr;
        u.msr &= uint8_t(~msrDeltas);
        break;
    case regScratch:
        value = u.scr;
        break;
    }
    UartUpdateIrq(u);
    return value;
}

void WriteRegister(Uart& u, int offset, uint8_t value) {
    switch (offset) {
    case regData:
        if (u.lcr & lcrDlab) {
            u.divisor = uint16_t((u.divisor & 0xFF00) | value);
            break;
        }
        if (u.tx.count < Capacity(u)) u.tx.Push(value);
        else MachineNote("uart", "a byte written to a full transmitter is lost");
        u.threPending = false;
        u.lsr &= uint8_t(~(lsrThre | lsrTemt));
        Transmit(u);
        break;
    case regInterruptEnable:
        if (u.lcr & lcrDlab) {
            u.divisor = uint16_t((u.divisor & 0x00FF) | (value << 8));
            break;
        }
        // Enabling THRE while the holding register is empty raises it at once.
        if ((value & ierThre) && !(u.ier & ierThre) && (u.lsr & lsrThre)) u.threPending = true;
        u.ier = value & 0x0F;
        break;
    case regInterruptId:
        WriteFifoControl(u, value);
        break;
    case regLineControl:
        u.lcr = value;
        if (value & lcrBreak) MachineNote("uart", "a break is passed on as a line-control bit only");
        TellLine(u);   // the divisor too, now that the latch may be closed
        break;
    case regModemControl: {
        bool loopWas = Loopback(u);
        u.mcr = value & 0x1F;
        TellModem(u);
        if (Loopback(u) != loopWas || Loopback(u)) RefreshModemInputs(u);
        if (loopWas && !Loopback(u)) Transmit(u);
        break;
    }
    case regLineStatus:
    case regModemStatus:
        break;   // factory test writes: ignored
    case regScratch:
        u.scr = value;
        break;
    }
    UartUpdateIrq(u);
}

Uart* Find(uint16_t port, int& offset) {
    for (int i = 0; i < 4; ++i) {
        if (port >= uartBase[i] && port < uartBase[i] + 8) {
            offset = port - uartBase[i];
            return uarts[i].connection ? &uarts[i] : nullptr;
        }
    }
    return nullptr;
}

}  // namespace

void UartResetAll() {
    letGoDeadline = 0;
    for (Uart& u : uarts) {
        if (u.irq > 0 && u.irq < 16) PicSetLine(u.irq, false);
        u.connection = nullptr;
        u.hasFifo = true;
        u.irq = standardIrq[&u - uarts];
        UartReset(u);
    }
    for (int irq : {3, 4}) PicSetLine(irq, false);
}

void UartSetIrq(int index, int irq) {
    if (index < 0 || index > 3) return;
    Uart& u = uarts[index];
    int old = u.irq;
    u.irq = (irq >= 1 && irq <= 15) ? irq : standardIrq[index];
    UpdateLine(old);
    UartUpdateIrq(u);
}

void UartAttach(int index, Connection* connection, bool fifo) {
    if (index < 0 || index > 3) return;
    Uart& u = uarts[index];
    u.connection = connection;
    u.hasFifo = fifo;
    UartReset(u);
    if (connection) {
        // The far side keeps the line and the DTR/RTS it has (a board hands
        // the call over with DTR up) until the program programs the UART.
        RefreshModemInputs(u);
        u.msr &= uint8_t(~msrDeltas);
    }
    UartUpdateIrq(u);
}

void UartPumpAll() {
    for (Uart& u : uarts) {
        if (!u.connection) continue;
        FlushLine(u);
        u.connection->Pump();
        if (!Loopback(u)) RefreshModemInputs(u);
        Transmit(u);
        Receive(u);
        CheckTimeout(u);
        UartUpdateIrq(u);
    }
}

void UartLetGo() {
    if (!letGoDeadline) letGoDeadline = ClockMicros() + letGoPatienceMicros;
    for (Uart& u : uarts) {
        if (!u.connection) continue;
        if (!Loopback(u)) RefreshModemInputs(u);
        FlushLine(u);
        Transmit(u);
        UartUpdateIrq(u);
    }
}

void UartFlushAll() {
    for (Uart& u : uarts) {
        if (!u.connection) continue;
        FlushLine(u);
        Transmit(u);   // the shift register and FIFO onto the room made
        FlushLine(u);
    }
}

void UartFinishAll(int patienceMs) {
    UartFlushAll();
    for (Uart& u : uarts) {
        if (!u.connection) continue;
        Waitable out = u.connection->WriteWaitable();
        for (int waited = 0; out != noWaitable && (u.lineCount || u.tsrFull || u.tx.count) && waited < patienceMs;
             ++waited) {
            HostWaitFor({out, true}, 1);
            FlushLine(u);
            Transmit(u);
            FlushLine(u);
        }
    }
}

int UartWaitSet(WaitItem* items, int max) {
    int count = 0;
    for (Uart& u : uarts) {
        if (!u.connection || Loopback(u)) continue;
        Waitable r = u.connection->ReadWaitable();
        Waitable w = u.connection->WriteWaitable();
        // The line's descriptor only while the receiver would take from it:
        // room in the FIFO, the line's speed not holding a flood back (its
        // deadline wakes the wait instead), not letting go.
        uint64_t held;
        bool takes = u.rx.count < Capacity(u) && !ThrottleDeadline(u, held) && !letGoDeadline;
        if (r != noWaitable && takes && count < max) items[count++] = {r, false};
        if (w != noWaitable && (u.tsrFull || u.tx.count || u.lineCount) && count < max) items[count++] = {w, true};
    }
    return count;
}

bool UartNextDeadline(uint64_t& clockMicros) {
    bool any = false;
    for (Uart& u : uarts) {
        if (!u.connection) continue;
        uint64_t due;
        if (ThrottleDeadline(u, due)) {
            if (!any || due < clockMicros) clockMicros = due;
            any = true;
        }
        if (!FifoOn(u) || !u.rx.count || u.rxTimedOut) continue;
        due = u.rxQuietSince + TimeoutMicros(u);
        if (!any || due < clockMicros) clockMicros = due;
        any = true;
    }
    return any;
}

uint8_t UartPortRead(uint16_t port) {
    int offset = 0;
    Uart* u = Find(port, offset);
    if (!u) return 0xFF;
    int waiting = u->rx.count;
    uint8_t value = ReadRegister(*u, offset);
    // Status read again with nothing new, or an empty receiver read: the
    // program is polling.
    if (offset == regData && !(u->lcr & lcrDlab)) {
        if (u->rx.count < waiting) MachineActivity();
        else MachineIdlePoll();
    } else if (offset == regInterruptId || offset == regLineStatus || offset == regModemStatus) {
        bool same = value == u->lastRead[offset];
        u->lastRead[offset] = value;
        if (same) MachineIdlePoll();
        else MachineActivity();
    }
    return value;
}

void UartPortWrite(uint16_t port, uint8_t value) {
    int offset = 0;
    if (Uart* u = Find(port, offset)) WriteRegister(*u, offset, value);
}
