// The key wait on the bench: its endings (carrier, three idle periods, the
// time limit) at their times on the bench clock, the status area redrawn per
// idle period, the sysop's key before the caller's, function keys starting
// the idle watch afresh, and the time slice given away on every pass when a
// multitasking host was found.
#include <string>
#include <vector>

#include "door_call_fixture.h"

namespace {

const std::string carrierMessage = "Loss of Carrier Detected!  Returning to BBS!";
const std::string idleMessage = "Keyboard input time has expired!";
const std::string timeMessage = "Sorry, your time has expired!";

// One tick of the PC's clock: the wait notices a new second within it.
constexpr uint64_t tickMs = 55;

class KeyInputTest : public DoorCallTest {};

struct TimedKey {
    uint64_t ms;
    uint16_t key;
};

struct EndingCase {
    const char* name;
    CallSetup setup;
    std::vector<TimedKey> keys;
    int64_t carrierDropMs;        // -1: the carrier stays
    std::string message;
    uint64_t endMs;               // when the program ends, within a tick
};

CallSetup Setup(bool remote, int16_t minutes, uint8_t hour = 12, uint8_t minute = 0, uint8_t second = 0) {
    CallSetup s;
    s.remote = remote;
    s.minutesAllowed = minutes;
    s.hour = hour;
    s.minute = minute;
    s.second = second;
    return s;
}

const EndingCase endingCases[] = {
    {"carrier gone at the start of the wait", Setup(true, 60), {}, 0, carrierMessage, 0},
    {"carrier lost while waiting is noticed at the next function key", Setup(true, 60),
     {{20000, keyF7}}, 10000, carrierMessage, 20000},
    // Periods end at 61, 122 and 183 s (more than 60 whole seconds each),
    // then the one-second pause.
    {"three idle periods", Setup(true, 60), {}, -1, idleMessage, 184000},
    {"three idle periods in a local run, carrier never looked at", Setup(false, 60), {}, 0, idleMessage,
     184000},
    {"three idle periods across midnight", Setup(true, 60, 23, 59, 30), {}, -1, idleMessage, 184000},
    {"a function key starts the idle watch afresh", Setup(true, 60), {{50000, keyF7}, {100000, keyF1}}, -1,
     idleMessage, 100000 + 184000},
    {"F6 with 3 minutes left", Setup(true, 3), {{5000, keyF6}}, -1, timeMessage, 6000},
    {"no minutes left at the start", Setup(true, 0), {}, -1, timeMessage, 1000},
    {"the last minute runs out", Setup(true, 1), {}, -1, timeMessage, 61000},
    {"the time limit is measured across midnight", Setup(false, 2, 23, 59, 0), {}, -1, timeMessage, 121000},
};

TEST_F(KeyInputTest, EndingsAtTheirTimesWithTheirMessages) {
    for (const EndingCase& c : endingCases) {
        SCOPED_TRACE(c.name);
        StartCall(c.setup);
        AddExitProc(DoorShutdown);
        for (const TimedKey& k : c.keys) KeyAt(k.ms, k.key);
        if (c.carrierDropMs == 0) BenchComCarrier(1, false);
        else if (c.carrierDropMs > 0) BenchAt(start + uint64_t(c.carrierDropMs), [] { BenchComCarrier(1, false); });
        // The message on the screen, seen just before the end.
        std::string shown;
        uint64_t shownAt = 0;
        At(c.endMs > 700 ? c.endMs - 700 : 0, [&] {
            shown = BenchRowText(22);
            shownAt = Elapsed();
        });

        EXPECT_EQ(BenchRun([] { DoorReadKey(); }), 0);
        EXPECT_GE(Elapsed(), c.endMs);
        EXPECT_LT(Elapsed(), c.endMs + 2 * tickMs);
        EXPECT_EQ(BenchExitProcsRun(), 1);
        // At row 23 after a line end, so the window has moved it to row 22.
        EXPECT_EQ(Row(22), c.message);
        EXPECT_EQ(BenchCellAttr(1, 22), 0x0E);
        if (c.message != carrierMessage) {
            EXPECT_EQ(shown.substr(0, c.message.size()), c.message) << "shown during the pause, at " << shownAt;
        }
        if (c.setup.remote) {
            EXPECT_EQ(Sent(), "\x1b[23;1H" + Sgr(0x0E) + Sgr(0x07) + "\r\n" + Sgr(0x0E) + c.message + Sgr(0x07) +
                                  "\r\n" + Sgr(0x0E) + Sgr(0x07));
        }
        EXPECT_EQ(BenchRowText(24), std::string(80, ' ')) << "the shutdown cleared the status rows";
    }
}

// Without ANSI the message follows a line end at the cursor, in the current
// colour, and the caller receives the plain lines.
TEST_F(KeyInputTest, WithoutAnsiTheMessageFollowsTheCursor) {
    CallSetup setup;
    setup.ansi = false;
    setup.minutesAllowed = 0;
    StartCall(setup);
    DoorWrite("Menu");
    DoorState.textAttr = 0x1B;
    EXPECT_EQ(Sent(), "Menu");
    EXPECT_EQ(BenchRun([] { DoorReadKey(); }), 0);
    EXPECT_EQ(Row(1), "Menu");
    EXPECT_EQ(Row(2), timeMessage);
    EXPECT_EQ(BenchCellAttr(1, 2), 0x1B);
    EXPECT_EQ(Sent(), "\r\n" + timeMessage + "\r\n");
}

// Nobody types: the status area shows the minutes of the start until the end
// of the first idle period, and each period's end redraws it.
TEST_F(KeyInputTest, EachIdlePeriodRedrawsTheStatusArea) {
    std::vector<std::pair<uint64_t, std::string>> seen;
    for (uint64_t ms : {30000, 60500, 62000, 121000, 123000, 183500}) {
        At(ms, [&seen, ms] { seen.emplace_back(ms, BenchRowText(24).substr(65)); });
    }
    EXPECT_EQ(BenchRun([] { DoorReadKey(); }), 0);
    const std::vector<std::pair<uint64_t, std::string>> expected = {
        {30000, "Time On  :   0 "},  {60500, "Time On  :   0 "},  {62000, "Time On  :   1 "},
        {121000, "Time On  :   1 "}, {123000, "Time On  :   2 "}, {183500, "Time On  :   3 "},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(KeyInputTest, TheLastMinuteKeepsWaiting) {
    CallSetup setup;
    setup.minutesAllowed = 1;
    StartCall(setup);
    KeyAt(59900, 'k');
    uint8_t key = 0;
    EXPECT_EQ(BenchRun([&] { key = DoorReadKey(); }), -1);
    EXPECT_EQ(key, 'k');
    EXPECT_EQ(MinutesLeft(), 1);
}

TEST_F(KeyInputTest, MinutesLeftCountsWholeMinutesIn16Bits) {
    struct Case { int16_t allowed; uint8_t minute, second; int16_t left; };
    const Case cases[] = {
        {60, 0, 59, 60}, {60, 1, 0, 59}, {3, 5, 0, -2}, {-5, 0, 0, -5}, {32767, 0, 0, 32767},
        {-32768, 1, 0, 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.allowed << " allowed, 12:" << int(c.minute) << ":" << int(c.second));
        DoorState.minutesAllowed = c.allowed;
        BenchSetTime(12, c.minute, c.second);
        EXPECT_EQ(MinutesLeft(), c.left);
    }
}

// A local key and a caller's byte both waiting: the sysop's comes first, the
// caller's stays in the ring for the next call. Caller bytes come back as
// received, and neither is echoed.
TEST_F(KeyInputTest, TheSysopsKeyIsTakenBeforeTheCallers) {
    BenchComFeed(1, std::string("c\0\xE9", 3));
    LetArrive();
    ASSERT_TRUE(ComCharReady());
    BenchType("k");
    std::string keys;
    EXPECT_EQ(BenchRun([&] {
        for (int i = 0; i < 4; ++i) keys += static_cast<char>(DoorReadKey());
    }), -1);
    EXPECT_EQ(keys, std::string("kc\0\xE9", 4));
    EXPECT_EQ(Sent(), "");
}

TEST_F(KeyInputTest, ALocalRunNeverReadsTheReceiveRing) {
    CallSetup setup;
    setup.remote = false;
    StartCall(setup);
    DoorState.comPort = 1;
    ComOpen(1);
    ComSetParams(115200, 8, 0, 1);
    BenchComFeed(1, "x");
    BenchComCarrier(1, false);
    KeyAt(3000, 'y');
    uint8_t key = 0;
    EXPECT_EQ(BenchRun([&] { key = DoorReadKey(); }), -1);
    EXPECT_EQ(key, 'y');
    EXPECT_TRUE(ComCharReady()) << "the caller's byte is still there";
}

// Every sysop function key (and any other extended key) is acted on and
// never returned: the wait goes on, with the idle watch from zero.
TEST_F(KeyInputTest, FunctionKeysAreNotReturnedAndRestartTheIdleWatch) {
    for (uint16_t key : {keyF6, keyF7, keyHome, keyAltD, keyF1}) {
        SCOPED_TRACE(testing::Message() << std::hex << key);
        StartCall(CallSetup());
        BenchOnExec([](const std::string&, const std::string&) -> uint16_t { return 0; });
        KeyAt(50000, key);
        // Without the restart the third period would end at 183 s.
        KeyAt(200000, 'z');
        uint8_t got = 0;
        EXPECT_EQ(BenchRun([&] { got = DoorReadKey(); }), -1);
        EXPECT_EQ(got, 'z');
    }
}

// Every pass of the wait gives its time away: the host's release call where
// one was found, then a halt until the next interrupt; OS/2 2.1's idle call
// is a halt already and gets none after it; under plain DOS the halt alone.
TEST_F(KeyInputTest, EveryPassReleasesTheTimeSliceAndHalts) {
    struct Case { int host; MultitaskerKind kind; std::vector<std::string> pass; };
    const Case cases[] = {
        {2, mkWindows, {"2F:1680", "STI HLT"}},
        {1, mkDesqview, {"15:101A", "15:1000", "15:1025", "STI HLT"}},
        {4, mkOs2v21, {"HLT"}},
        {0, mkNone, {"STI HLT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        CallSetup setup;
        setup.host = c.host;
        StartCall(setup);
        ASSERT_EQ(DoorState.multitasker, c.kind);
        const size_t before = BenchHostCalls().size();
        KeyAt(2000, 'q');
        EXPECT_EQ(BenchRun([] { DoorReadKey(); }), -1);
        const std::vector<std::string> calls = BenchHostCalls();
        std::vector<std::string> during(calls.begin() + static_cast<long>(before), calls.end());
        // At least one pass per tick of the two seconds.
        EXPECT_GE(during.size(), 36 * c.pass.size());
        EXPECT_EQ(during.size() % c.pass.size(), 0u);
        for (size_t i = 0; i < during.size(); ++i) ASSERT_EQ(during[i], c.pass[i % c.pass.size()]) << i;
    }
}

}  // namespace

// A caller's byte that arrives while a wait sleeps ends that wait at the
// UART's character time-out (four character times, 0.35 ms at 115200 bps),
// wherever in its pass the wait was when the byte came, never at the next
// tick: the key wait, the probe's wait for an answer, a send held by XOFF.
TEST_F(KeyInputTest, ACallersByteEndsEachWaitAtItsTimeOutNotAtTheNextTick) {
    struct Case {
        const char* name;
        const char* before;     // received before the wait
        const char* byte;       // the byte that ends it
        void (*wait)();
    };
    const Case cases[] = {
        {"key wait", "", "k", [] { EXPECT_EQ(DoorReadKey(), 'k'); }},
        {"probe's wait for an answer", "", "R", [] { EXPECT_EQ(WaitCallerKey(3), 'R'); }},
        {"send held by XOFF", "\x13", "\x11", [] { ComSendChar('!'); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two ticks' worth of arrival times, a millisecond apart.
        std::vector<uint64_t> late;
        for (uint64_t ms = 1; ms <= 120; ++ms) {
            StartCall(CallSetup());
            BenchComFeed(1, c.before);
            LetArrive();
            const uint64_t begin = Elapsed();
            CallerAt(begin + ms, c.byte);
            ASSERT_EQ(BenchRun(c.wait), -1);
            if (Elapsed() > begin + ms) late.push_back(ms);
        }
        EXPECT_EQ(late, std::vector<uint64_t>{}) << "ms after the wait began of the bytes answered late";
    }
}

// A receive interrupt taken after a wait's looks and before its halt: on a PC
// the halt would sleep to the timer's tick with the caller's byte in the
// ring, so it is not made; the next pass, with nothing new, halts again.
TEST_F(KeyInputTest, NoHaltAfterAReceiveInterruptTheWaitMayNotHaveSeen) {
    IdleUntilInterrupt();
    ASSERT_EQ(BenchHostCalls().back(), "STI HLT");
    const size_t halts = BenchHostCalls().size();
    BenchComFeed(1, "k");
    LetArrive();
    ASSERT_TRUE(ComCharReady());
    IdleUntilInterrupt();
    EXPECT_EQ(BenchHostCalls().size(), halts) << "no halt after the byte's interrupt";
    IdleUntilInterrupt();
    EXPECT_EQ(BenchHostCalls().size(), halts + 1);
    EXPECT_EQ(BenchHostCalls().back(), "STI HLT");
}
