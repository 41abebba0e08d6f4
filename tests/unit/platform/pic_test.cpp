// The two cascaded 8259A models through their ports and request lines:
// the BIOS's programming at power-on, masks, priority and nesting, end of
// interrupt, edge and level triggering, the cascade, IRR/ISR reads, the
// initialisation sequence, rotation, auto-EOI, poll, and a random burst.
#include <gtest/gtest.h>

#include <random>

#include "platform/hosted/bench.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"

namespace {

enum : uint16_t { masterCommand = 0x20, masterData = 0x21, slaveCommand = 0xA0, slaveData = 0xA1 };

uint8_t Irr(uint16_t command) {
    PicPortWrite(command, 0x0A);
    return PicPortRead(command);
}
uint8_t Isr(uint16_t command) {
    PicPortWrite(command, 0x0B);
    return PicPortRead(command);
}

// INTA: the vector presented, now in service.
int Ack() {
    int vector = PicPendingVector();
    if (vector >= 0) PicAcknowledge();
    return vector;
}

class PicTest : public ::testing::Test {
protected:
    void SetUp() override {
        BenchPowerOn();
        PicReset();
        PicPortWrite(masterData, 0x00);   // every line unmasked unless a test masks it
        PicPortWrite(slaveData, 0x00);
    }
};

TEST(PicPowerOnTest, AsTheBiosLeavesIt) {
    BenchPowerOn();
    EXPECT_EQ(PicPortRead(masterData), 0xF8);
    EXPECT_EQ(PicPortRead(slaveData), 0xFF);
    EXPECT_EQ(Irr(masterCommand), 0x00);
    EXPECT_EQ(Isr(masterCommand), 0x00);
    PicSetLine(0, true);
    EXPECT_EQ(PicPendingVector(), 0x08);
    PicSetLine(0, false);
    PicSetLine(4, true);
    EXPECT_EQ(PicPendingVector(), -1);   // masked
}

TEST_F(PicTest, VectorBasesAndMasks) {
    struct Case { int line; int vector; uint16_t maskPort; uint8_t maskBit; };
    const Case cases[] = {{0, 0x08, masterData, 0x01}, {3, 0x0B, masterData, 0x08}, {4, 0x0C, masterData, 0x10},
                          {7, 0x0F, masterData, 0x80}, {8, 0x70, slaveData, 0x01}, {10, 0x72, slaveData, 0x04},
                          {15, 0x77, slaveData, 0x80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        PicReset();
        PicPortWrite(masterData, 0x00);
        PicPortWrite(slaveData, 0x00);
        PicPortWrite(c.maskPort, c.maskBit);
        PicSetLine(c.line, true);
        EXPECT_EQ(PicPendingVector(), -1);
        PicPortWrite(c.maskPort, 0x00);
        EXPECT_EQ(PicPendingVector(), c.vector);
        PicSetLine(c.line, false);
    }
}

TEST_F(PicTest, PriorityAndNesting) {
    PicSetLine(5, true);
    PicSetLine(3, true);
    EXPECT_EQ(Irr(masterCommand), 0x28);
    EXPECT_EQ(Ack(), 0x0B);                 // line 3 before line 5
    EXPECT_EQ(Isr(masterCommand), 0x08);
    EXPECT_EQ(PicPendingVector(), -1);      // 5 waits behind 3 in service
    PicSetLine(1, true);
    EXPECT_EQ(Ack(), 0x09);                 // 1 nests inside 3
    EXPECT_EQ(Isr(masterCommand), 0x0A);
    PicPortWrite(masterCommand, 0x20);      // non-specific EOI ends the highest: 1
    EXPECT_EQ(Isr(masterCommand), 0x08);
    PicPortWrite(masterCommand, 0x20);
    EXPECT_EQ(Isr(masterCommand), 0x00);
    EXPECT_EQ(Ack(), 0x0D);
}

TEST_F(PicTest, SpecificEndOfInterrupt) {
    PicSetLine(3, true);
    Ack();
    PicSetLine(1, true);
    Ack();
    PicPortWrite(masterCommand, 0x63);      // specific EOI, line 3
    EXPECT_EQ(Isr(masterCommand), 0x02);
}

TEST_F(PicTest, EdgeTriggeringWantsANewRisingEdge) {
    PicSetLine(4, true);
    EXPECT_EQ(Ack(), 0x0C);
    PicPortWrite(masterCommand, 0x20);
    EXPECT_EQ(PicPendingVector(), -1);      // still high: no new request
    PicSetLine(4, false);
    PicSetLine(4, true);
    EXPECT_EQ(PicPendingVector(), 0x0C);
    PicSetLine(4, false);                   // gone before the acknowledge
    EXPECT_EQ(PicPendingVector(), -1);
    EXPECT_EQ(Irr(masterCommand), 0x00);
}

TEST_F(PicTest, LevelTriggeringRequestsAsLongAsTheLineIsHigh) {
    PicPortWrite(masterCommand, 0x19);      // ICW1: level, cascade, ICW4
    PicPortWrite(masterData, 0x08);
    PicPortWrite(masterData, 0x04);
    PicPortWrite(masterData, 0x01);
    PicPortWrite(masterData, 0x00);
    PicSetLine(4, true);
    EXPECT_EQ(Ack(), 0x0C);
    PicPortWrite(masterCommand, 0x20);
    EXPECT_EQ(PicPendingVector(), 0x0C);
}

TEST_F(PicTest, CascadeThroughMasterLineTwo) {
    PicPortWrite(masterData, 0x04);         // the cascade masked
    PicSetLine(12, true);
    EXPECT_EQ(PicPendingVector(), -1);
    EXPECT_EQ(Irr(slaveCommand), 0x10);
    PicPortWrite(masterData, 0x00);
    EXPECT_EQ(Ack(), 0x74);
    EXPECT_EQ(PicLastAcknowledgedIrq(), 12);
    EXPECT_EQ(Isr(masterCommand), 0x04);
    EXPECT_EQ(Isr(slaveCommand), 0x10);
    PicPortWrite(slaveCommand, 0x20);       // the slave's EOI alone
    PicSetLine(13, true);
    EXPECT_EQ(PicPendingVector(), -1);      // the master still serves line 2
    PicPortWrite(masterCommand, 0x20);
    EXPECT_EQ(Ack(), 0x75);
    PicSetLine(0, true);
    EXPECT_EQ(Ack(), 0x08);                 // line 0 outranks the whole slave
}

TEST_F(PicTest, InitialisationWordsInOrder) {
    PicSetLine(6, true);
    PicPortWrite(masterCommand, 0x11);      // ICW1: mask and requests cleared
    EXPECT_EQ(PicPortRead(masterData), 0x00);
    PicPortWrite(masterData, 0x50);         // ICW2
    PicPortWrite(masterData, 0x04);         // ICW3
    PicPortWrite(masterData, 0x01);         // ICW4
    EXPECT_EQ(PicPendingVector(), -1);      // an edge after ICW1 is needed
    PicPortWrite(masterData, 0x01);         // OCW1: line 0 masked
    EXPECT_EQ(PicPortRead(masterData), 0x01);
    PicSetLine(6, false);
    PicSetLine(6, true);
    EXPECT_EQ(PicPendingVector(), 0x56);
    // Single mode: no ICW3.
    PicPortWrite(slaveCommand, 0x13);
    PicPortWrite(slaveData, 0x60);
    PicPortWrite(slaveData, 0x01);          // ICW4
    PicPortWrite(slaveData, 0xAA);          // OCW1
    EXPECT_EQ(PicPortRead(slaveData), 0xAA);
}

TEST_F(PicTest, RotationMovesTheLowestPriority) {
    PicPortWrite(masterCommand, 0xC4);      // set priority: line 4 lowest, 5 highest
    PicSetLine(3, true);
    PicSetLine(6, true);
    EXPECT_EQ(Ack(), 0x0E);
    PicPortWrite(masterCommand, 0xA0);      // rotate on non-specific EOI: 6 becomes lowest
    EXPECT_EQ(Ack(), 0x0B);
}

TEST_F(PicTest, AutoEoiLeavesNothingInService) {
    PicPortWrite(masterCommand, 0x11);
    PicPortWrite(masterData, 0x08);
    PicPortWrite(masterData, 0x04);
    PicPortWrite(masterData, 0x03);         // ICW4: 8086, auto-EOI
    PicPortWrite(masterData, 0x00);
    PicSetLine(3, true);
    EXPECT_EQ(Ack(), 0x0B);
    EXPECT_EQ(Isr(masterCommand), 0x00);
}

TEST_F(PicTest, PollCommandAcknowledgesLikeIntA) {
    PicSetLine(5, true);
    PicPortWrite(masterCommand, 0x0C);
    EXPECT_EQ(PicPortRead(masterCommand), 0x85);
    EXPECT_EQ(Isr(masterCommand), 0x20);
    PicPortWrite(masterCommand, 0x0C);
    EXPECT_EQ(PicPortRead(masterCommand), 0x00);   // nothing more
}

// A poll reaches only the controller polled: the master answers its line 2 and
// the program polls the slave next, which still holds the request.
TEST_F(PicTest, PollingTheMasterLeavesTheSlaveToItsOwnPoll) {
    PicSetLine(11, true);
    PicPortWrite(masterCommand, 0x0C);
    EXPECT_EQ(PicPortRead(masterCommand), 0x82);
    EXPECT_EQ(Isr(masterCommand), 0x04);
    EXPECT_EQ(Isr(slaveCommand), 0x00);
    PicPortWrite(slaveCommand, 0x0C);
    EXPECT_EQ(PicPortRead(slaveCommand), 0x83);
    EXPECT_EQ(Isr(slaveCommand), 0x08);
}

TEST_F(PicTest, RandomBurstNeverBreaksTheModel) {
    std::mt19937 random(99);
    const uint16_t ports[] = {masterCommand, masterData, slaveCommand, slaveData};
    for (int step = 0; step < 5000; ++step) {
        SCOPED_TRACE(step);
        switch (random() % 4) {
        case 0: PicPortWrite(ports[random() % 4], uint8_t(random())); break;
        case 1: PicPortRead(ports[random() % 4]); break;
        case 2: PicSetLine(int(random() % 16), random() % 2); break;
        default: {
            // What is acknowledged is the line the vector named, and never a
            // masked one: on the master, and on the slave behind line 2.
            int vector = Ack();
            if (vector < 0) break;
            int line = PicLastAcknowledgedIrq();
            ASSERT_GE(line, 0);
            EXPECT_EQ(vector & 7, line & 7) << vector << " " << line;
            EXPECT_EQ(PicPortRead(masterData) & (1 << (line < 8 ? line : 2)), 0) << line;
            if (line >= 8) {
                EXPECT_EQ(PicPortRead(slaveData) & (1 << (line - 8)), 0) << line;
            }
            break;
        }
        }
    }
}

}  // namespace
