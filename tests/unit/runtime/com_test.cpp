// The serial driver on the bench: the UART, the two 8259s and the vector table
// are the virtual PC's, the caller is the bench endpoint behind the UART.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/hosted/bench.h"
#include "platform/machine.h"
#include "runtime/runtime.h"

// A logged write as a failure shows it: port, value, interrupt flag.
void PrintTo(const BenchPortWrite& w, std::ostream* os) {
    *os << std::hex << "{" << w.port << "h, " << int(w.value) << "h, " << (w.interruptsOn ? "on" : "off") << "}";
}

namespace {

const uint16_t comBase[5] = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};

uint16_t Ticks() { return PeekWord(biosDataSegment, biosTickOffset); }

// Let the machine run until the ring has want characters (or a bench-time
// limit passes) and take them out.
std::string Receive(size_t want, uint64_t limitMs = 10000) {
    std::string got;
    uint64_t end = BenchNowMs() + limitMs;
    while (got.size() < want && BenchNowMs() < end) {
        (void)ComCarrier();                 // a machine service: delivers interrupts
        while (got.size() < want && ComCharReady()) got += static_cast<char>(ComReadChar() & 0xFF);
        if (got.size() < want && !ComCharReady()) BenchAdvanceMs(1);
    }
    return got;
}

// Let the machine run for a while without reading the ring.
void Settle(uint64_t ms = 50) {
    uint64_t end = BenchNowMs() + ms;
    while (BenchNowMs() < end) {
        (void)ComCarrier();
        BenchAdvanceMs(1);
    }
}

std::vector<std::pair<uint16_t, uint8_t>> Writes(uint16_t port) { return BenchPortWrites(port, port); }

class ComTest : public ::testing::Test {
protected:
    void SetUp() override { BenchPowerOn(); }

    // Open a port on a line at 38400 8N1, as start-up does.
    void Open(int16_t port, int16_t irqLine = 0) {
        DoorState.irqLine = irqLine;
        ComOpen(port);
        ComSetParams(38400, 8, 0, 1);
    }
};

// --- ports, vectors, controllers -------------------------------------------

struct LineCase {
    int16_t port, irqLine;
    uint8_t vector;
    uint16_t maskPort;   // 21h or A1h
    uint8_t mask;
};

const LineCase lineCases[] = {
    {1, 0, 0x0C, 0x21, 0x10}, {2, 0, 0x0B, 0x21, 0x08},
    {3, 0, 0x0C, 0x21, 0x10}, {4, 0, 0x0B, 0x21, 0x08},
    {2, 1, 0x09, 0x21, 0x02}, {2, 3, 0x0B, 0x21, 0x08},
    {2, 2, 0x0A, 0x21, 0x00},   // the cascade line: its bit is left alone
    {2, 4, 0x0C, 0x21, 0x10}, {2, 5, 0x0D, 0x21, 0x20}, {1, 6, 0x0E, 0x21, 0x40},
    {1, 7, 0x0F, 0x21, 0x80}, {1, 8, 0x70, 0xA1, 0x01}, {1, 9, 0x71, 0xA1, 0x02},
    {1, 10, 0x72, 0xA1, 0x04}, {3, 11, 0x73, 0xA1, 0x08}, {4, 12, 0x74, 0xA1, 0x10},
    {1, 13, 0x75, 0xA1, 0x20}, {1, 14, 0x76, 0xA1, 0x40}, {2, 15, 0x77, 0xA1, 0x80},
};

TEST_F(ComTest, EveryPortAndLineHooksItsVectorAndUnmasksOnlyItsLine) {
    for (const LineCase& c : lineCases) {
        SCOPED_TRACE("COM" + std::to_string(c.port) + " line " + std::to_string(c.irqLine));
        BenchPowerOn();
        const FarAddress previous = 0xF000FF53u + c.vector;
        SetVector(c.vector, previous);
        const uint8_t firstMask = PortIn(0x21), secondMask = PortIn(0xA1);
        const uint8_t before = c.maskPort == 0x21 ? firstMask : secondMask;

        Open(c.port, c.irqLine);

        EXPECT_EQ(GetVector(c.vector), HandlerAddress(ComReceiveInterrupt));
        EXPECT_EQ(PortIn(c.maskPort), static_cast<uint8_t>(before & ~c.mask));
        // The other controller's mask is not written, the cascade line included.
        const uint16_t otherMask = c.maskPort == 0x21 ? 0xA1 : 0x21;
        EXPECT_TRUE(Writes(otherMask).empty());
        EXPECT_EQ(PortIn(c.maskPort ^ 0x80), c.maskPort == 0x21 ? secondMask : firstMask);
        EXPECT_EQ(PortIn(comBase[c.port] + 1), 0x01);            // received data only
        EXPECT_EQ(PortIn(comBase[c.port] + 4) & 0x0B, 0x0B);     // DTR, RTS, OUT2

        ComClose();
        EXPECT_EQ(GetVector(c.vector), previous);
        EXPECT_EQ(PortIn(c.maskPort), static_cast<uint8_t>(before | c.mask));
    }
}

// Line 2 of the first controller is the second controller's cascade. A door
// told line 2 hooks its vector but neither unmasks nor masks the cascade:
// masked at the close, it would silence lines 8-15 (the disk's, the clock's)
// for the programs that run after the door.
TEST_F(ComTest, LineTwoLeavesTheCascadeUnmasked) {
    BenchOptions options;
    options.comIrq[0] = 10;                        // another card, on line 10
    BenchPowerOn(options);
    SetVector(0x0A, 0xF000FF53u);
    Open(2, 2);
    EXPECT_EQ(GetVector(0x0A), HandlerAddress(ComReceiveInterrupt));
    ComClose();
    EXPECT_EQ(GetVector(0x0A), 0xF000FF53u);
    EXPECT_EQ(PortIn(0x21) & 0x04, 0x00);
    EXPECT_TRUE(Writes(0x21).empty());

    // The second controller's lines still get through.
    Open(1, 10);
    BenchComFeed(1, "ok");
    EXPECT_EQ(Receive(2, 1000), "ok");
}

// The handler acknowledges at the first controller, and for a line of the
// second controller at both, the second first. Each card is jumpered to the
// line the door is told, so the interrupt arrives through the controllers.
TEST_F(ComTest, HandlerAcknowledgesAtBothControllersForLinesEightToFifteen) {
    struct Case { int16_t port, irqLine; bool second; };
    const Case cases[] = {{1, 0, false}, {2, 0, false}, {2, 5, false}, {1, 7, false},
                          {1, 8, true}, {1, 10, true}, {2, 15, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("COM" + std::to_string(c.port) + " line " + std::to_string(c.irqLine));
        BenchOptions options;
        options.comIrq[c.port - 1] = c.irqLine;
        BenchPowerOn(options);
        Open(c.port, c.irqLine);
        const size_t before = BenchPortWrites(0x20, 0xA0).size();

        BenchComFeed(c.port, "k");
        EXPECT_EQ(Receive(1), "k");

        auto all = BenchPortWrites(0x20, 0xA0);
        std::vector<std::pair<uint16_t, uint8_t>> acks(all.begin() + before, all.end());
        std::vector<std::pair<uint16_t, uint8_t>> expected;
        if (c.second) expected.push_back({0xA0, 0x20});
        expected.push_back({0x20, 0x20});
        EXPECT_EQ(acks, expected);
    }
}

// A port's whole life as its register writes, in order, each with the
// interrupt flag: off while the handler is hooked or unhooked, while the
// divisor latch is selected (the handler reads offset 0), while the line
// control and the transmit holding register are written, and inside the
// handler; on for the FIFO control and the raised modem lines before a
// character. COM2 on line 10: the mask is the second controller's. The
// interrupt enable is written again once the FIFO is on (an emulated 16550
// arms its character time-out only then; a real one takes it unchanged).
TEST_F(ComTest, RegisterWritesInOrderWithInterruptsOffWhereTheHandlerCouldInterfere) {
    BenchOptions options;
    options.comIrq[1] = 10;
    BenchPowerOn(options);
    const bool on = true, off = false;
    auto writes = [](size_t& seen) {
        std::vector<BenchPortWrite> all = BenchPortWritesWithFlag(0, 0xFFFF), out;
        for (size_t i = seen; i < all.size(); ++i)
            if ((all[i].port >= 0x2F8 && all[i].port <= 0x2FF) || (all[i].port & 0xFF7E) == 0x20)
                out.push_back(all[i]);
        seen = all.size();
        return out;
    };
    using W = std::vector<BenchPortWrite>;
    size_t seen = 0;

    DoorState.irqLine = 10;
    ComOpen(2);
    EXPECT_EQ(writes(seen), (W{{0x2FC, 0x0B, off}, {0x2F9, 0x01, off}, {0xA1, 0xFB, off}, {0x2FA, 0xC1, on},
                               {0x2F9, 0x01, on}}));
    ComSetParams(38400, 7, 1, 1);
    EXPECT_EQ(writes(seen), (W{{0x2FB, 0x83, off}, {0x2F8, 0x03, off}, {0x2F9, 0x00, off}, {0x2FB, 0x03, off},
                               {0x2FB, 0x1A, off}}));
    ComSendChar('A');
    EXPECT_EQ(writes(seen), (W{{0x2FC, 0x0B, on}, {0x2F8, 0x41, off}}));
    BenchComFeed(2, "z");
    EXPECT_EQ(Receive(1), "z");
    EXPECT_EQ(writes(seen), (W{{0xA0, 0x20, off}, {0x20, 0x20, off}}));
    ComClose();
    EXPECT_EQ(writes(seen), (W{{0x2FA, 0x00, on}, {0xA1, 0xFF, off}, {0x2F9, 0x00, off}, {0x2FC, 0x03, off},
                               {0x2FC, 0x01, on}}));
    EXPECT_EQ(BenchComTake(2), "A");
}

// A port outside 1-4 (or a line outside 0-15, whose vector would be some
// other device's) leaves the driver closed, and a closed driver touches no
// port: no carrier, nothing received, nothing sent.
TEST_F(ComTest, PortsOutsideOneToFourStayClosedAndTouchNothing) {
    const std::pair<int16_t, int16_t> cases[] = {{0, 0}, {5, 0}, {-16, 0}, {255, 0}, {1, 16}, {2, -1}};
    for (auto [port, line] : cases) {
        SCOPED_TRACE(testing::Message() << "port " << port << " line " << line);
        BenchPowerOn();
        DoorState.irqLine = line;
        ComOpen(port);
        ComSetParams(2400, 8, 0, 1);
        ComSendChar('x');
        EXPECT_FALSE(ComCarrier());
        EXPECT_FALSE(ComCharReady());
        EXPECT_EQ(ComReadChar(), 0xFFFF);
        EXPECT_TRUE(BenchPortWrites(0, 0xFFFF).empty());
        EXPECT_TRUE(BenchComTake(1).empty());
    }
}

TEST_F(ComTest, SecondOpenChangesNothingAndCloseStillRestoresTheOriginalVector) {
    SetVector(0x0B, 0x12345678);
    const FarAddress line5 = GetVector(0x0D);
    Open(2);
    DoorState.irqLine = 5;
    ComOpen(4);                                   // ignored: already open
    EXPECT_EQ(GetVector(0x0D), line5);
    ComClose();
    EXPECT_EQ(GetVector(0x0B), 0x12345678u);
    ComClose();                                   // closed already: nothing
    EXPECT_EQ(GetVector(0x0B), 0x12345678u);
}

TEST_F(ComTest, CloseMasksTheLineAndLeavesOnlyDtrOn) {
    SetVector(0x0C, 0xC800004Au);
    Open(1);
    ComSetLineFormat(7, 1, 1);
    const size_t fifoWrites = Writes(0x3FA).size();

    ComClose();

    EXPECT_EQ(PortIn(0x21) & 0x10, 0x10);
    EXPECT_EQ(GetVector(0x0C), 0xC800004Au);
    EXPECT_EQ(PortIn(0x3F9), 0x00);               // no UART interrupt
    EXPECT_EQ(PortIn(0x3FC) & 0x0B, 0x01);        // DTR only: RTS and OUT2 off
    EXPECT_TRUE(BenchComDtr(1));
    EXPECT_FALSE(BenchComRts(1));
    auto fifo = Writes(0x3FA);
    ASSERT_EQ(fifo.size(), fifoWrites + 1);
    EXPECT_EQ(fifo.back().second, 0x00);          // FIFO off
    EXPECT_EQ(BenchComSpeed(1), 38400u);          // speed and format kept
    EXPECT_EQ(BenchComLineControl(1), 0x1A);

    // Nothing more reaches the ring, and the closed driver touches no port.
    BenchComFeed(1, "late");
    Settle();
    EXPECT_FALSE(ComCharReady());
    const size_t writes = BenchPortWrites(0, 0xFFFF).size();
    ComSendChar('x');
    EXPECT_FALSE(ComCarrier());
    EXPECT_EQ(BenchPortWrites(0, 0xFFFF).size(), writes);
}

// ComClose lets the transmitter run empty before it switches the FIFO off
// (which empties it): the last characters sent still reach a caller who is
// slow to take them; one who takes nothing costs the drain's budget, no
// more. With settle ticks (the DOS build's drain: a second, then two ticks),
// two tick changes more pass after the transmitter shows empty, none when it
// never does.
TEST_F(ComTest, CloseLetsTheTransmitterRunEmptyFirst) {
    struct Case {
        const char* name;
        uint16_t budget, settle;
        uint64_t releaseMs;             // 0: the far side never takes
        uint64_t minMs, maxMs;          // ComClose's time
        const char* arrives;
    };
    // With the far side taking nothing, "o" waits in the shift register and
    // "k" in the FIFO.
    const Case cases[] = {
        {"hosted, taken after 1.5 s", 36, 0, 1500, 1500, 1600, "ok"},
        {"hosted, never taken", 36, 0, 0, 1900, 2100, "o"},      // 36 tick changes
        {"DOS, taken after 0.5 s", 18, 2, 500, 500 + 54, 500 + 170, "ok"},
        {"DOS, never taken", 18, 2, 0, 900, 1050, "o"},          // 18 tick changes, no settling
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BenchOptions options;
        options.drainBudgetTicks = c.budget;
        options.drainSettleTicks = c.settle;
        BenchPowerOn(options);
        Open(1);
        BenchComHold(1, true);
        ComSendChar('o');
        ComSendChar('k');
        const uint64_t start = BenchNowMs();
        if (c.releaseMs) BenchAt(start + c.releaseMs, [] { BenchComHold(1, false); });

        ComClose();

        const uint64_t closedAfter = BenchNowMs() - start;
        EXPECT_GE(closedAfter, c.minMs);
        EXPECT_LT(closedAfter, c.maxMs);
        EXPECT_EQ(Writes(0x3FA).back().second, 0x00);   // the FIFO off all the same
        BenchComHold(1, false);
        Settle(100);
        EXPECT_EQ(BenchComTake(1), c.arrives);        // FIFO off: its "k" is gone
    }
}

// --- speed, line format, FIFO ----------------------------------------------

TEST_F(ComTest, SpeedSetsTheDivisorAndKeepsTheLineFormat) {
    struct Case { int32_t speed; uint32_t bitsPerSecond; };  // 0: left as it was
    const Case cases[] = {
        {300, 300}, {1200, 1200}, {2400, 2400}, {9600, 9600}, {19200, 19200},
        {38400, 38400}, {57600, 57600}, {115200, 115200},
        {26400, 28800},         // truncated quotient: divisor 4
        {14400, 14400}, {110, 110},
        {0, 0}, {-2400, 0}, {115201, 0}, {230400, 0}, {1, 0},
    };
    Open(1);
    ComSetLineFormat(7, 2, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        ComSetSpeed(9600);
        ComSetSpeed(c.speed);
        if (c.bitsPerSecond == 0) {
            EXPECT_EQ(BenchComSpeed(1), 9600u);
        } else {
            EXPECT_EQ(BenchComSpeed(1), 115200u / (115200u / c.bitsPerSecond));
        }
        EXPECT_EQ(BenchComLineControl(1), 0x0E);
    }
    // The divisor's bytes as written: 300 gives 0180h.
    const size_t before = BenchPortWrites(0x3F8, 0x3FB).size();
    ComSetSpeed(300);
    auto w = BenchPortWrites(0x3F8, 0x3FB);
    ASSERT_EQ(w.size(), before + 4);
    EXPECT_EQ(w[before + 0], std::make_pair(uint16_t(0x3FB), uint8_t(0x8E)));
    EXPECT_EQ(w[before + 1], std::make_pair(uint16_t(0x3F8), uint8_t(0x80)));
    EXPECT_EQ(w[before + 2], std::make_pair(uint16_t(0x3F9), uint8_t(0x01)));
    EXPECT_EQ(w[before + 3], std::make_pair(uint16_t(0x3FB), uint8_t(0x0E)));
}

TEST_F(ComTest, LineFormatValues) {
    struct Case { int16_t dataBits, parity, stopBits; int lineControl; };  // -1: unchanged
    const Case cases[] = {
        {8, 0, 1, 0x03}, {7, 1, 1, 0x1A}, {7, 2, 2, 0x0E}, {5, 0, 1, 0x00},
        {6, 2, 1, 0x09}, {8, 1, 2, 0x1F},
        {9, 0, 1, -1}, {4, 0, 1, -1}, {8, 3, 1, -1}, {8, -1, 1, -1}, {8, 0, 0, -1}, {8, 0, 3, -1},
    };
    Open(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dataBits << "," << c.parity << "," << c.stopBits);
        ComSetLineFormat(8, 2, 1);                    // 0Bh
        const size_t before = Writes(0x2FB).size();
        ComSetLineFormat(c.dataBits, c.parity, c.stopBits);
        if (c.lineControl < 0) {
            EXPECT_EQ(Writes(0x2FB).size(), before);
            EXPECT_EQ(BenchComLineControl(2), 0x0B);
        } else {
            EXPECT_EQ(BenchComLineControl(2), c.lineControl);
        }
    }
    // The start-up's call: 38400 8N1.
    ComSetParams(38400, 8, 0, 1);
    EXPECT_EQ(BenchComSpeed(2), 38400u);
    EXPECT_EQ(BenchComLineControl(2), 0x03);
}

TEST_F(ComTest, FifoControlValues) {
    Open(3);
    auto opened = Writes(0x3EA);
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back().second, 0xC1);            // ComOpen: trigger level 14
    const std::pair<int16_t, uint8_t> cases[] = {
        {1, 0x01}, {4, 0x41}, {8, 0x81}, {14, 0xC1}, {0, 0x00}, {2, 0x00}, {16, 0x00}, {-1, 0x00}};
    for (auto [level, value] : cases) {
        SCOPED_TRACE(level);
        ComSetFifo(level);
        EXPECT_EQ(Writes(0x3EA).back().second, value);
    }
}

// --- receiving ----------------------------------------------------------------

TEST_F(ComTest, XonAndXoffNeverReachTheRing) {
    Open(1);
    BenchComFeed(1, std::string("a\x13" "b\x11" "c\x13\x11" "d", 8));
    EXPECT_EQ(Receive(4), "abcd");
    Settle();
    EXPECT_FALSE(ComCharReady());
}

TEST_F(ComTest, WithoutXonXoffFlowTheyAreOrdinaryCharacters) {
    xonXoffFlow = false;
    Open(1);
    BenchComFeed(1, "\x13x\x11");
    EXPECT_EQ(Receive(3), "\x13x\x11");
    ComSendChar('y');                                 // no hold
    EXPECT_EQ(BenchComTake(1), "y");
}

// Characters that follow an XON or XOFF in the FIFO are taken in the same
// interrupt: none stays behind once the interrupt is acknowledged.
TEST_F(ComTest, CharactersAfterXonInTheFifoAreReadInTheSameInterrupt) {
    Open(1);
    const size_t acks = Writes(0x20).size();
    BenchComFeed(1, "\x11xyz");
    std::string got = Receive(3);
    EXPECT_EQ(got, "xyz");
    EXPECT_EQ(Writes(0x20).size(), acks + 1);
}

// After XOFF the next character waits until XON, any other received
// character or a lost carrier ends the hold; then it is sent. The hold has no
// time limit: it outlasts the send budget of 2160 tick changes (about 119 s).
TEST_F(ComTest, XoffHoldsSendingUntilReleased) {
    enum Release { byXon, byOtherChar, byCarrierLoss };
    struct Case { const char* name; Release release; const char* inRing; };
    const Case cases[] = {
        {"XON", byXon, ""}, {"other character", byOtherChar, "q"}, {"carrier loss", byCarrierLoss, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BenchOptions options;
        options.runLimitMs = 600000;                  // a hold that never ends is stopped
        BenchPowerOn(options);
        Open(1);
        BenchComFeed(1, "\x13");
        Settle();
        const uint64_t start = BenchNowMs();
        const uint64_t releaseMs = 300000;            // five minutes
        BenchAt(start + releaseMs, [&c] {
            if (c.release == byXon) BenchComFeed(1, "\x11");
            if (c.release == byOtherChar) BenchComFeed(1, "q");
            if (c.release == byCarrierLoss) BenchComCarrier(1, false);
        });
        EXPECT_EQ(BenchRun([] { ComSendChar('!'); }), -1);
        EXPECT_GE(BenchNowMs(), start + releaseMs);
        EXPECT_LT(BenchNowMs(), start + releaseMs + 1000);
        EXPECT_EQ(BenchComTake(1), "!");
        EXPECT_EQ(Receive(strlen(c.inRing), 100), c.inRing);
    }
}

// The 1023 characters the ring can hold come out in order of arrival, across
// the wrap from 1023 to 0; a 1024th is dropped and the ring stays whole.
TEST_F(ComTest, FullRingKeepsItsCharactersAndDropsTheNext) {
    Open(1);
    // Move both indices to 1000, so that the 1023 characters cross the wrap.
    std::string lead(1000, '.');
    BenchComFeed(1, lead);
    ASSERT_EQ(Receive(1000), lead);

    std::string burst;
    for (int i = 0; i < 1023; ++i) burst += static_cast<char>('A' + i % 26 + (i / 26 % 2) * 32);
    BenchComFeed(1, burst);
    Settle(2000);
    BenchComFeed(1, "#");
    Settle(200);
    EXPECT_TRUE(ComCharReady());
    std::string got;
    while (ComCharReady()) got += static_cast<char>(ComReadChar() & 0xFF);
    EXPECT_EQ(got.size(), 1023u);
    EXPECT_EQ(got, burst);
    EXPECT_EQ(ComReadChar(), 0xFFFF);

    BenchComFeed(1, "after");
    EXPECT_EQ(Receive(5), "after");
}

// A UART without FIFO (8250, 16450) holds one character at a time. A
// character that waited in its receive buffer before the port was opened is
// stale and thrown away, not taken into the ring.
TEST_F(ComTest, WorksOnAUartWithoutFifo) {
    BenchOptions options;
    options.comFifo = false;
    BenchPowerOn(options);
    BenchComFeed(1, "s");
    BenchAdvanceMs(5);
    ASSERT_EQ(PortIn(0x3FD) & 0x01, 0x01);       // data ready before the open
    Open(1);
    Settle();
    EXPECT_FALSE(ComCharReady());

    const std::string burst = std::string("line one\r\n\x13two\x11") + std::string(200, '3');
    BenchComFeed(1, burst);
    EXPECT_EQ(Receive(213), "line one\r\ntwo" + std::string(200, '3'));
    ComSendChar('!');
    EXPECT_EQ(BenchComTake(1), "!");
}

// A burst in the ring is read at full speed: the machine does not take the
// polls between its characters for idle ones and sleep.
TEST_F(ComTest, BurstInTheRingIsReadWithoutTheClockMoving) {
    Open(1);
    std::string burst(300, 'b');
    BenchComFeed(1, burst);
    Settle(100);
    const uint64_t start = BenchNowMs();
    std::string got;
    while (got.size() < burst.size() && BenchNowMs() - start < 5000) {
        (void)ComCarrier();
        (void)Ticks();
        if (ComCharReady()) got += static_cast<char>(ComReadChar() & 0xFF);
    }
    EXPECT_EQ(got, burst);
    EXPECT_EQ(BenchNowMs(), start);
}

TEST_F(ComTest, CarrierFollowsDcd) {
    Open(2);
    EXPECT_TRUE(ComCarrier());
    BenchComCarrier(2, false);
    Settle(10);
    EXPECT_FALSE(ComCarrier());
    BenchComCarrier(2, true);
    Settle(10);
    EXPECT_TRUE(ComCarrier());
}

// --- sending ------------------------------------------------------------------

TEST_F(ComTest, SendingRaisesTheModemLinesAndSendsInOrder) {
    Open(2);
    PortOut(0x2FC, 0x00);                             // something dropped them
    for (char ch : std::string("hello, world\r\n")) ComSendChar(static_cast<uint8_t>(ch));
    ComSendChar(0xFF);
    ComSendChar(0x00);
    Settle(10);
    EXPECT_EQ(BenchComTake(2), std::string("hello, world\r\n\xFF\x00", 16));
    EXPECT_EQ(PortIn(0x2FC) & 0x0B, 0x0B);
}

// CTS held low costs the whole budget of 2160 tick changes and the character
// is dropped; the next character starts a fresh budget. The wait starts a
// minute before the tick word wraps from FFFFh to 0 (00:59:59.6).
// A send held by CTS or by an XOFF halts between its looks (the receive
// interrupt ends a hold, the timer's tick brings the next look); a send held
// by the transmitter polls, since the transmitter raises no interrupt.
TEST_F(ComTest, HeldSendsHaltOnlyForCtsAndXoff) {
    enum Hold { byCts, byXoff, byTransmitter };
    struct Case { const char* name; Hold hold; bool halts; };
    const Case cases[] = {{"CTS low", byCts, true}, {"XOFF", byXoff, true}, {"transmitter full", byTransmitter, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BenchPowerOn();
        Open(1);
        if (c.hold == byTransmitter) {
            BenchComHold(1, true);
            ComSendChar('a');                         // the shift register
            for (int i = 0; i < 16; ++i) ComSendChar('b');   // the FIFO
        }
        if (c.hold == byCts) BenchComCts(1, false);
        if (c.hold == byXoff) {
            BenchComFeed(1, "\x13");
            Settle();
        }
        const uint64_t start = BenchNowMs();
        BenchAt(start + 1000, [&c] {
            if (c.hold == byCts) BenchComCts(1, true);
            if (c.hold == byXoff) BenchComFeed(1, "\x11");
            if (c.hold == byTransmitter) BenchComHold(1, false);
        });
        const size_t before = BenchHostCalls().size();
        ComSendChar('!');
        EXPECT_GE(BenchNowMs(), start + 1000);
        const size_t halts = BenchHostCalls().size() - before;
        if (c.halts) {
            EXPECT_GE(halts, 17u);                    // a look at every tick at least
            for (size_t i = before; i < BenchHostCalls().size(); ++i) EXPECT_EQ(BenchHostCalls()[i], "STI HLT");
        } else {
            EXPECT_EQ(halts, 0u);
        }
    }
}

TEST_F(ComTest, CtsHeldLowCostsTheWholeBudgetAndDropsTheCharacter) {
    BenchOptions options;
    options.hour = 0;
    options.minute = 58;
    options.second = 59;
    BenchPowerOn(options);
    Open(1);
    BenchComCts(1, false);
    const uint16_t start = Ticks();
    ComSendChar('x');
    EXPECT_EQ(static_cast<uint16_t>(Ticks() - start), 2160);
    EXPECT_LT(Ticks(), start);                        // the word did wrap
    BenchComCts(1, true);
    ComSendChar('y');
    Settle(10);
    EXPECT_EQ(BenchComTake(1), "y");

    ctsFlow = false;                                  // CTS not obeyed
    BenchComCts(1, false);
    ComSendChar('z');
    Settle(10);
    EXPECT_EQ(BenchComTake(1), "z");
}

// CTS and the transmitter share one budget: CTS low for 1000 tick changes
// leaves 1160 for a transmitter that never empties.
TEST_F(ComTest, CtsAndTransmitterShareOneBudget) {
    Open(1);
    BenchComHold(1, true);
    // Fill the transmitter until a character takes the whole budget.
    uint16_t spent = 0;
    for (int i = 0; i < 64 && spent == 0; ++i) {
        const uint16_t before = Ticks();
        ComSendChar('f');
        spent = static_cast<uint16_t>(Ticks() - before);
    }
    ASSERT_EQ(spent, 2160);

    BenchComCts(1, false);
    const uint16_t start = Ticks();
    const uint64_t tickMs = 55;
    BenchAt(BenchNowMs() + 1000 * tickMs, [] { BenchComCts(1, true); });
    ComSendChar('g');
    EXPECT_EQ(static_cast<uint16_t>(Ticks() - start), 2160);

    BenchComHold(1, false);
    Settle(100);
    std::string sent = BenchComTake(1);
    EXPECT_EQ(sent.find('g'), std::string::npos);
    EXPECT_EQ(sent.find_first_not_of('f'), std::string::npos);
}

}  // namespace
