// The test bench itself: program-load state per power-on, exit capture, the
// bench clock and its actions, keys, screen and the memory map.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/hosted/bench.h"
#include "platform/machine.h"

namespace {

PROGRAM_DATA int32_t benchProgramCounter = 5;
PROGRAM_DATA uint8_t benchProgramBytes[4] = {1, 2, 3, 4};

std::vector<int> exitOrder;
void ExitFirst() { exitOrder.push_back(1); }
void ExitSecond() { exitOrder.push_back(2); }
void ExitThird() { exitOrder.push_back(3); }
void ExitThatEnds() {
    exitOrder.push_back(9);
    ExitProgram(7);
}

uint32_t Ticks() {
    return uint32_t(PeekWord(biosDataSegment, biosTickOffset)) |
           (uint32_t(PeekWord(biosDataSegment, biosTickOffset + 2)) << 16);
}

class BenchTest : public ::testing::Test {
protected:
    void SetUp() override {
        exitOrder.clear();
        BenchPowerOn();
    }
};

TEST_F(BenchTest, ProgramDataReturnsToLoadValuesAtPowerOn) {
    benchProgramCounter = 99;
    benchProgramBytes[2] = 0;
    BenchPowerOn();
    EXPECT_EQ(benchProgramCounter, 5);
    EXPECT_EQ(benchProgramBytes[2], 3);
}

TEST_F(BenchTest, ExitRunsProceduresInReverseOnceAndReturnsTheCode) {
    int code = BenchRun([] {
        AddExitProc(ExitFirst);
        AddExitProc(ExitSecond);
        AddExitProc(ExitThird);
        ExitProgram(3);
    });
    EXPECT_EQ(code, 3);
    EXPECT_EQ(exitOrder, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(BenchExitProcsRun(), 1);
    // Nothing left to run: a second end runs no procedure again.
    EXPECT_EQ(BenchRun([] { ExitProgram(0); }), 0);
    EXPECT_EQ(exitOrder.size(), 3u);
}

TEST_F(BenchTest, BodyThatReturnsGivesMinusOneAndRunsNothing) {
    EXPECT_EQ(BenchRun([] { AddExitProc(ExitFirst); }), -1);
    EXPECT_TRUE(exitOrder.empty());
    EXPECT_EQ(BenchExitProcsRun(), 0);
}

TEST_F(BenchTest, ExitProcedureThatEndsTheProgramLetsTheRestRunOnce) {
    int code = BenchRun([] {
        AddExitProc(ExitFirst);
        AddExitProc(ExitThatEnds);
        AddExitProc(ExitThird);
        ExitProgram(0);
    });
    EXPECT_EQ(code, 7);
    EXPECT_EQ(exitOrder, (std::vector<int>{3, 9, 1}));
}

TEST_F(BenchTest, AtMostEightExitProcedures) {
    static int runs;
    runs = 0;
    BenchRun([] {
        for (int i = 0; i < 10; ++i) AddExitProc([] { ++runs; });
        ExitProgram(0);
    });
    EXPECT_EQ(runs, 8);
}

TEST_F(BenchTest, DelayMovesTheClockAtOnceAndTheTicksFollow) {
    uint32_t before = Ticks();
    EXPECT_EQ(before, 786521u);   // 12:00:00 at 1193182/65536 ticks a second
    DelayMs(60000);
    EXPECT_EQ(BenchNowMs(), 60000u);
    EXPECT_EQ(Ticks() - before, 1092u);
}

TEST_F(BenchTest, ActionsRunInsideTheWaitAtTheirTime) {
    uint64_t seenAt = 0;
    BenchAt(500, [&] {
        seenAt = BenchNowMs();
        BenchKey(0x3B00);
    });
    DelayMs(1000);
    EXPECT_EQ(seenAt, 500u);
    EXPECT_EQ(BenchNowMs(), 1000u);
    EXPECT_TRUE(BiosKeyWaiting());
    EXPECT_EQ(BiosReadKey(), 0x3B00);
}

TEST_F(BenchTest, PollingForAKeyJumpsTheClockToTheNextEvent) {
    BenchAt(180000, [] { BenchType("x"); });
    long polls = 0;
    while (!BiosKeyWaiting()) ++polls;
    EXPECT_EQ(BenchNowMs(), 180000u);
    // About four polls per timer tick of the three minutes, not a spin.
    EXPECT_LT(polls, 4 * 3300);
    EXPECT_EQ(BiosReadKey(), 0x2D78);
}

TEST_F(BenchTest, PollingTheTickWordSeesEveryTick) {
    uint32_t start = Ticks();
    int changes = 0;
    uint32_t last = start;
    while (Ticks() - start < 18) {
        uint32_t now = Ticks();
        if (now != last) ++changes;
        EXPECT_LE(now - last, 1u);
        last = now;
    }
    EXPECT_EQ(changes, 18);
    // 12:00:00 lies inside a tick: the first change comes early, then one
    // every 54.9 ms.
    EXPECT_GT(BenchNowMs(), 17 * 54.9);
    EXPECT_LE(BenchNowMs(), 18 * 55);
}

TEST_F(BenchTest, AWaitNothingEndsIsStoppedAtTheRunLimit) {
    BenchOptions options;
    options.runLimitMs = 2000;
    BenchPowerOn(options);
    int code = BenchRun([] {
        AddExitProc(ExitFirst);
        while (!BiosKeyWaiting()) {}
    });
    EXPECT_EQ(code, -2);
    EXPECT_TRUE(exitOrder.empty());
    EXPECT_LE(BenchNowMs(), 2100u);
}

TEST_F(BenchTest, TimeOfDayAndTicksComeFromOneClock) {
    BenchSetTime(23, 59, 59);
    EXPECT_EQ(Ticks(), uint32_t(86399ull * 1193182 / 65536));
    DelayMs(2000);
    EXPECT_LT(Ticks(), 19u);   // past midnight: counted from zero again
    EXPECT_EQ(PeekByte(biosDataSegment, 0x70), 1);
}

TEST_F(BenchTest, TypedTextArrivesWithScanCodes) {
    BenchType("aA1 \r");
    const uint16_t expected[] = {0x1E61, 0x1E41, 0x0231, 0x3920, 0x1C0D};
    for (uint16_t key : expected) EXPECT_EQ(BiosReadKey(), key);
    EXPECT_FALSE(BiosKeyWaiting());
}

TEST_F(BenchTest, KeyBufferHoldsFifteenKeysAndBeepsWhenFull) {
    for (int i = 0; i < 16; ++i) BenchKey(uint16_t(0x1E61));
    EXPECT_EQ(BenchBells(), 1);
    int n = 0;
    while (BiosKeyWaiting()) {
        BiosReadKey();
        ++n;
    }
    EXPECT_EQ(n, 15);
}

// The BIOS keeps its key ring wherever the data area's pointers say, inside
// segment 40h. A program that points them where the PC has no memory loses
// its keys, and nothing else in memory changes.
TEST_F(BenchTest, KeyRingPointersOutsideMemoryTouchNothingElse) {
    BenchOptions options;
    options.videoMode = 7;                 // the monochrome buffer lies just past the data area's copy
    BenchPowerOn(options);
    // Both text buffers whole, 32 KB each.
    auto video = [] {
        std::string bytes(0x10000, '\0');
        CopyFromMemory(monoVideoSegment, 0, &bytes[0], 0x8000);
        CopyFromMemory(colourVideoSegment, 0, &bytes[0x8000], 0x8000);
        return bytes;
    };
    const std::string before = video();
    for (uint16_t pointer : {uint16_t(0x1000), uint16_t(0x0F00), uint16_t(0xFFF0)}) {
        SCOPED_TRACE(pointer);
        PokeWord(biosDataSegment, 0x1A, pointer);   // head
        PokeWord(biosDataSegment, 0x1C, pointer);   // tail
        BenchKey(0x1E41);
        const std::string after = video();
        EXPECT_TRUE(after == before) << "video memory changed at " << std::mismatch(after.begin(), after.end(), before.begin()).first - after.begin();
        EXPECT_TRUE(BiosKeyWaiting());              // the pointers moved, as the BIOS moves them
        EXPECT_EQ(BiosReadKey(), 0xFFFF);           // where no memory is, the word reads FFFFh
    }
}

TEST_F(BenchTest, ScreenAndCursorThroughTheConsole) {
    ConWrite("Hi");
    ConWriteChar(7);
    EXPECT_EQ(BenchRowText(1).substr(0, 3), "Hi ");
    EXPECT_EQ(BenchCellAttr(1, 1), 0x07);
    int column, row;
    bool visible;
    BenchCursor(column, row, visible);
    EXPECT_EQ(column, 3);
    EXPECT_EQ(row, 1);
    EXPECT_TRUE(visible);
    EXPECT_EQ(BenchBells(), 1);
    BiosSetCursorShape(0x2000);
    BenchCursor(column, row, visible);
    EXPECT_FALSE(visible);
}

TEST_F(BenchTest, MonochromePowerOnUsesSegmentB000) {
    BenchOptions options;
    options.videoMode = 7;
    options.cursorColumn = 10;
    options.cursorRow = 5;
    BenchPowerOn(options);
    EXPECT_EQ(BiosVideoMode(), 7);
    EXPECT_EQ(ConVideoSegment(), monoVideoSegment);
    EXPECT_EQ(ConWhereX(), 10);
    EXPECT_EQ(ConWhereY(), 5);
    PokeWord(monoVideoSegment, 0, 0x0741);
    EXPECT_EQ(BenchCellChar(1, 1), 'A');
    EXPECT_EQ(BiosGetCursorShape(), 0x0B0C);
}

TEST_F(BenchTest, MemoryMapIsLinearAndEmptyElsewhere) {
    PokeByte(0xB800, 0x0010, 'Z');
    EXPECT_EQ(PeekByte(0xB000, 0x8010), 'Z');          // the same linear address
    EXPECT_EQ(BenchCellChar(9, 1), 'Z');
    EXPECT_EQ(PeekWord(0x0000, 0x046C), PeekWord(biosDataSegment, biosTickOffset));
    PokeByte(0x9000, 0x0000, 0x12);
    EXPECT_EQ(PeekByte(0x9000, 0x0000), 0xFF);
    EXPECT_EQ(PeekWord(biosDataSegment, 0x0000), 0x03F8);   // COM1 in the BIOS's list
    EXPECT_EQ(PeekByte(biosDataSegment, biosModeControlOffset), 0x29);
    uint8_t row[160];
    CopyFromMemory(colourVideoSegment, 0, row, sizeof row);
    EXPECT_EQ(row[16], 'Z');
    EXPECT_EQ(row[17], 0x07);
}

TEST_F(BenchTest, CommandLineIsSplitAtBlanks) {
    BenchOptions options;
    options.args = {"C:\\BBS\\VELMORA.CFG", "/L  5"};
    BenchPowerOn(options);
    EXPECT_EQ(ParamCount(), 3);
    EXPECT_TRUE(ParamStr(1).Is("C:\\BBS\\VELMORA.CFG"));
    EXPECT_TRUE(ParamStr(2).Is("/L"));
    EXPECT_TRUE(ParamStr(3).Is("5"));
    EXPECT_TRUE(ParamStr(4).Empty());
    EXPECT_TRUE(ParamStr(0).Is("C:\\PROGRAM.EXE"));
}

}  // namespace
