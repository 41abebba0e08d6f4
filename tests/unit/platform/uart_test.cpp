// The 16550 model through its ports, against the datasheet: divisor latch,
// line status, interrupt identification and its priorities, FIFO control and
// trigger levels, the character time-out, OUT2 gating, loopback, modem status
// deltas, the far side's back-pressure, and a random register burst.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/hosted/bench.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"

namespace {

enum : uint16_t { com1 = 0x3F8, com3 = 0x3E8 };
enum : uint8_t { rbr = 0, ier = 1, iir = 2, fcr = 2, lcr = 3, mcr = 4, lsr = 5, msr = 6, scr = 7 };

uint8_t In(uint8_t reg, uint16_t base = com1) { return PortIn(uint16_t(base + reg)); }
void Out(uint8_t reg, uint8_t value, uint16_t base = com1) { PortOut(uint16_t(base + reg), value); }

// Line 4's request as the master 8259's IRR shows it (masked lines still show).
bool Irq4Raised() {
    PortOut(0x20, 0x0A);
    return PortIn(0x20) & 0x10;
}

class UartTest : public ::testing::Test {
protected:
    void SetUp() override { BenchPowerOn(); }
    void PowerOn16450() {
        BenchOptions options;
        options.comFifo = false;
        BenchPowerOn(options);
    }
};

TEST_F(UartTest, PowerOnRegisters) {
    EXPECT_EQ(In(ier), 0x00);
    EXPECT_EQ(In(iir), 0x01);
    EXPECT_EQ(In(lcr), 0x03);
    EXPECT_EQ(In(mcr), 0x00);
    EXPECT_EQ(In(lsr), 0x60);
    EXPECT_EQ(In(msr), 0xB0);   // DCD, DSR, CTS from a connected far side
    EXPECT_EQ(In(scr), 0x00);
    // Nothing reaches the far side before the program programs the chip: a
    // board's call keeps its line and DTR.
    EXPECT_EQ(BenchComSpeed(1), 0u);
    EXPECT_FALSE(BenchComDtr(1));
    Out(lcr, 0x03);
    EXPECT_EQ(BenchComSpeed(1), 9600u);
    EXPECT_EQ(BenchComLineControl(1), 0x03);
    Out(mcr, 0x00);
    Out(mcr, 0x01);
    EXPECT_TRUE(BenchComDtr(1));
}

TEST_F(UartTest, DivisorLatchSharesOffsetsZeroAndOne) {
    Out(ier, 0x05);
    Out(lcr, 0x83);
    Out(rbr, 0x80);
    Out(ier, 0x01);                       // divisor 0180h: 300 bits per second
    EXPECT_EQ(In(rbr), 0x80);
    EXPECT_EQ(In(ier), 0x01);
    EXPECT_EQ(BenchComSpeed(1), 0u);      // told once the latch is closed
    Out(lcr, 0x1A);
    EXPECT_EQ(In(ier), 0x05);             // IER kept its value
    EXPECT_EQ(BenchComSpeed(1), 300u);
    EXPECT_EQ(BenchComLineControl(1), 0x1A);
    struct Case { uint16_t divisor; uint32_t speed; };
    const Case cases[] = {{1, 115200}, {3, 38400}, {12, 9600}, {48, 2400}, {4, 28800}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.divisor);
        Out(lcr, 0x83);
        Out(rbr, uint8_t(c.divisor));
        Out(ier, uint8_t(c.divisor >> 8));
        Out(lcr, 0x03);
        EXPECT_EQ(BenchComSpeed(1), c.speed);
    }
}

TEST_F(UartTest, DataReadyFollowsTheReceiver) {
    EXPECT_EQ(In(lsr) & 0x01, 0);
    BenchComFeed(1, "AB");
    EXPECT_EQ(In(lsr) & 0x01, 0x01);
    EXPECT_EQ(In(rbr), 'A');
    EXPECT_EQ(In(rbr), 'B');
    EXPECT_EQ(In(lsr) & 0x01, 0);
}

TEST_F(UartTest, TransmitterDrainsOnlyAsFastAsTheFarSideTakes) {
    struct Case { bool fifo; int held; };
    const Case cases[] = {{false, 2}, {true, 17}};   // THR + shift register; FIFO + shift register
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fifo ? "16550 FIFO" : "holding register");
        BenchPowerOn();
        if (c.fifo) Out(fcr, 0x07);
        EXPECT_EQ(In(lsr) & 0x60, 0x60);
        BenchComHold(1, true);
        Out(rbr, 'a');
        EXPECT_EQ(In(lsr) & 0x60, 0x20);   // shift register busy, holding register empty
        for (int i = 1; i < c.held; ++i) Out(rbr, uint8_t('a' + i));
        EXPECT_EQ(In(lsr) & 0x60, 0x00);
        EXPECT_EQ(BenchComTake(1), "");
        BenchComHold(1, false);
        EXPECT_EQ(In(lsr) & 0x60, 0x60);
        std::string expected;
        for (int i = 0; i < c.held; ++i) expected += char('a' + i);
        EXPECT_EQ(BenchComTake(1), expected);
    }
}

TEST_F(UartTest, InterruptIdentificationInPriorityOrder) {
    PowerOn16450();
    Out(ier, 0x0F);
    EXPECT_EQ(In(iir), 0x02);             // THRE raised by enabling it on an empty THR
    EXPECT_EQ(In(iir), 0x01);             // reading it reported ends it
    // All four causes at once: overrun (looped back), data, THRE, CTS change.
    Out(mcr, 0x10);                       // loopback, RTS off: CTS falls
    Out(rbr, 'x');
    Out(rbr, 'y');                        // overruns the holding register
    EXPECT_EQ(In(iir), 0x06);
    EXPECT_EQ(In(lsr) & 0x03, 0x03);      // overrun and data ready; the read clears overrun
    EXPECT_EQ(In(iir), 0x04);
    EXPECT_EQ(In(rbr), 'x');
    EXPECT_EQ(In(iir), 0x02);
    EXPECT_EQ(In(iir), 0x00);             // modem status: CTS changed
    EXPECT_EQ(In(msr) & 0x11, 0x01);
    EXPECT_EQ(In(iir), 0x01);
}

TEST_F(UartTest, FifoTriggerLevels) {
    struct Case { uint8_t bits; int level; };
    const Case cases[] = {{0x00, 1}, {0x40, 4}, {0x80, 8}, {0xC0, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        BenchPowerOn();
        Out(fcr, uint8_t(c.bits | 0x01));
        Out(ier, 0x01);
        BenchComFeed(1, std::string(size_t(c.level - 1), 'q'));
        EXPECT_EQ(In(iir), 0xC1);
        if (c.level > 1) {
            EXPECT_EQ(In(lsr) & 0x01, 0x01);
        }
        BenchComFeed(1, "q");
        EXPECT_EQ(In(iir), 0xC4);
    }
}

TEST_F(UartTest, CharacterTimeoutReportsBytesBelowTheTrigger) {
    Out(fcr, 0xC1);
    Out(ier, 0x01);
    BenchComFeed(1, "abc");
    EXPECT_EQ(In(iir), 0xC1);
    BenchAdvanceMs(1);                    // four character times have passed
    EXPECT_EQ(In(iir), 0xCC);
    EXPECT_EQ(In(iir) & 0x07, 0x04);      // a driver's "received data" test covers it
    EXPECT_EQ(In(rbr), 'a');              // a read ends the indication and restarts the timer
    EXPECT_EQ(In(iir), 0xC1);
    BenchAdvanceMs(1);
    EXPECT_EQ(In(iir), 0xCC);
    In(rbr);
    In(rbr);
    BenchAdvanceMs(5);
    EXPECT_EQ(In(iir), 0xC1);             // empty: no time-out
}

TEST_F(UartTest, ReceiverTakesOnlyWhatItCanHold) {
    BenchComFeed(1, std::string(20, 'z'));
    In(lsr);
    EXPECT_EQ(BenchComPending(1).size(), 19u);   // FIFO off: the holding register
    Out(fcr, 0x01);
    BenchComFeed(1, "");
    BenchAdvanceMs(20);                           // a quiet line: a FIFO's worth has come
    In(lsr);
    EXPECT_EQ(BenchComPending(1).size(), 3u);    // 16 in the FIFO
    PowerOn16450();
    Out(fcr, 0xC1);                               // a 16450 has no FIFO
    EXPECT_EQ(In(iir), 0x01);
    BenchComFeed(1, "abc");
    In(lsr);
    EXPECT_EQ(BenchComPending(1), "bc");
}

// A caller who sends faster than the line's programmed speed carries gets the
// line's rate, however much waits: the bytes taken in a second of polling are
// the speed's characters (10 bits each at 8N1, 11 with parity), plus at most
// the FIFO's worth a quiet line holds at the start.
TEST_F(UartTest, ReceiverTakesNoFasterThanTheProgrammedSpeed) {
    const struct { uint16_t divisor; uint8_t format; int perSecond; } cases[] = {
        {3, 0x03, 3840},     // 38400 8N1
        {12, 0x03, 960},     // 9600 8N1
        {48, 0x1B, 218},     // 2400 8E1
        {1, 0x03, 11520},    // 115200 8N1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.divisor);
        BenchPowerOn();
        Out(lcr, 0x80);
        Out(rbr, uint8_t(c.divisor));
        Out(ier, 0x00);
        Out(lcr, c.format);
        Out(fcr, 0xC1);
        BenchComFeed(1, std::string(40000, 'f'));
        int taken = 0;
        uint64_t start = BenchNowMs();
        while (BenchNowMs() - start < 1000) {
            if (In(lsr) & 0x01) {
                In(rbr);
                ++taken;
            }
        }
        EXPECT_GE(taken, c.perSecond - 2);
        EXPECT_LE(taken, c.perSecond + 16 + 2);
    }
    // After a quiet spell a FIFO's worth is there at once: a short answer
    // is not held up by the line.
    Out(fcr, 0xC3);                              // the receiver FIFO emptied
    BenchAdvanceMs(100);
    size_t pending = BenchComPending(1).size();
    In(lsr);
    EXPECT_EQ(BenchComPending(1).size(), pending - 16);
}

TEST_F(UartTest, FifoControlResetsAndEnable) {
    Out(fcr, 0x01);
    BenchComFeed(1, "abcd");
    In(lsr);
    Out(fcr, 0x03);                       // receiver FIFO reset
    EXPECT_EQ(In(lsr) & 0x01, 0);
    BenchComFeed(1, "ef");
    In(lsr);
    Out(fcr, 0x00);                       // FIFOs off: emptied
    EXPECT_EQ(In(lsr) & 0x01, 0);
    EXPECT_EQ(In(iir) & 0xC0, 0x00);
}

// Emptying the transmitter FIFO (its reset, or the FIFOs switched off) empties
// the holding side at once: THRE is set and its interrupt raised, while the
// shift register keeps its byte (TEMT stays clear).
TEST_F(UartTest, TransmitterFifoResetLeavesTheHoldingSideEmpty) {
    const struct { const char* name; uint8_t fcrValue; } cases[] = {
        {"transmitter FIFO reset", 0x05},
        {"FIFOs switched off", 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BenchPowerOn();
        Out(fcr, 0x01);
        Out(ier, 0x02);
        EXPECT_EQ(In(iir), 0xC2);
        EXPECT_EQ(In(iir), 0xC1);
        BenchComHold(1, true);
        for (char ch : std::string("abcdef")) Out(rbr, uint8_t(ch));
        EXPECT_EQ(In(lsr) & 0x60, 0x00);
        EXPECT_EQ(In(iir) & 0x0F, 0x01);
        Out(fcr, c.fcrValue);
        EXPECT_EQ(In(lsr) & 0x60, 0x20);
        EXPECT_EQ(In(iir) & 0x0F, 0x02);
        BenchComHold(1, false);
        EXPECT_EQ(In(lsr) & 0x60, 0x60);
        EXPECT_EQ(BenchComTake(1), "a");      // the shift register's byte only
    }
}

TEST_F(UartTest, Out2GatesTheInterruptLine) {
    Out(ier, 0x01);
    BenchComFeed(1, "k");
    EXPECT_EQ(In(iir), 0x04);
    EXPECT_FALSE(Irq4Raised());
    Out(mcr, 0x08);
    EXPECT_TRUE(Irq4Raised());
    Out(mcr, 0x18);                       // loopback holds OUT2's pin inactive
    EXPECT_FALSE(Irq4Raised());
    Out(mcr, 0x08);
    Out(mcr, 0x00, com3);                 // COM3 shares the line, its gate closed
    EXPECT_TRUE(Irq4Raised());
    In(rbr);
    EXPECT_FALSE(Irq4Raised());
}

TEST_F(UartTest, LoopbackTurnsOutputsIntoInputs) {
    Out(mcr, 0x03);
    EXPECT_TRUE(BenchComDtr(1));
    EXPECT_TRUE(BenchComRts(1));
    Out(mcr, 0x1F);
    EXPECT_FALSE(BenchComDtr(1));        // the pins are held inactive
    EXPECT_EQ(In(msr) & 0xF0, 0xF0);
    Out(mcr, 0x11);                       // DTR only: DSR only
    EXPECT_EQ(In(msr) & 0xF0, 0x20);
    Out(rbr, 'Z');
    EXPECT_EQ(In(rbr), 'Z');
    EXPECT_EQ(BenchComTake(1), "");
    Out(mcr, 0x03);
    EXPECT_EQ(In(msr) & 0xF0, 0xB0);
    EXPECT_TRUE(BenchComRts(1));
}

TEST_F(UartTest, ModemStatusDeltasUntilRead) {
    Out(ier, 0x08);
    BenchComCarrier(1, false);
    EXPECT_EQ(In(iir), 0x00);
    EXPECT_EQ(In(msr), 0x1A);             // DCD and DSR gone, both deltas
    EXPECT_EQ(In(msr), 0x10);
    EXPECT_EQ(In(iir), 0x01);
    BenchComCarrier(1, true);
    BenchComCts(1, false);
    EXPECT_EQ(In(msr), 0xAB);
}

TEST_F(UartTest, ScratchRegisterAndRtsDtrReachTheFarSide) {
    Out(scr, 0x5A);
    EXPECT_EQ(In(scr), 0x5A);
    Out(mcr, 0x01);
    EXPECT_TRUE(BenchComDtr(1));
    EXPECT_FALSE(BenchComRts(1));
    EXPECT_EQ(In(mcr), 0x01);
    Out(mcr, 0xFF);
    EXPECT_EQ(In(mcr), 0x1F);
}

// Random writes to every register, random far-side events; after each step
// the chip's state must stay self-consistent.
TEST_F(UartTest, RandomRegisterBurstKeepsTheInvariants) {
    std::mt19937 random(1234);
    for (int step = 0; step < 5000; ++step) {
        SCOPED_TRACE(step);
        int what = int(random() % 10);
        uint8_t reg = uint8_t(random() % 8), value = uint8_t(random());
        if (what < 6) Out(reg, value);
        else if (what < 8) In(reg);
        else if (what == 8) BenchComFeed(1, std::string(size_t(random() % 20), char(value)));
        else BenchComCarrier(1, random() % 2);
        if (random() % 7 == 0) BenchAdvanceMs(1);

        uint8_t l = In(lcr);
        Out(lcr, uint8_t(l & 0x7F));
        uint8_t m = In(mcr);
        bool raisedBefore = Irq4Raised();
        uint8_t id = In(iir);
        bool pending = !(id & 0x01);
        bool gateOpen = (m & 0x08) && !(m & 0x10);
        EXPECT_EQ(raisedBefore, pending && gateOpen) << int(id) << " " << int(m);
        uint8_t s = In(lsr);
        EXPECT_EQ(In(ier) & 0xF0, 0);
        EXPECT_EQ(m & 0xE0, 0);
        EXPECT_EQ(id & 0x30, 0) << int(id);
        if (id & 0x01) {
            EXPECT_EQ(id & 0x0E, 0) << int(id);
        }
        EXPECT_NE(id & 0x0F, 0x08);
        EXPECT_TRUE((id & 0xC0) == 0 || (id & 0xC0) == 0xC0);
        if (s & 0x40) {
            EXPECT_TRUE(s & 0x20);   // TEMT implies THRE
        }
        if (!(s & 0x01)) {
            EXPECT_NE(id & 0x0F, 0x04);
        }
        Out(lcr, l);
    }
}

}  // namespace
