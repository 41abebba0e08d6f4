// The terminal probes on the bench: the caller's terminal is the bench
// endpoint of COM1, answering (or not) at set times on the bench clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hosted/bench.h"
#include "platform/machine.h"
#include "runtime/runtime.h"

namespace {

const std::string ansiQuery = "\x1b[6n\b \b\b \b\b \b\b \b";
const std::string ripQuery = "\x1b[!\b \b\b \b\b \b";
constexpr double tickMs = 1000.0 / 18.2065;

uint16_t Ticks() { return PeekWord(biosDataSegment, biosTickOffset); }

enum Which { ansi, rip };

bool RunProbe(Which which) { return which == ansi ? ProbeAnsi() : ProbeRip(); }

class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override { StartCall(2400); }

    void StartCall(int32_t baud, const BenchOptions& options = BenchOptions()) {
        BenchPowerOn(options);
        DoorState.comPort = 1;
        DoorState.baudRate = baud;
        ComOpen(1);
        ComSetParams(baud, 8, 0, 1);
    }

    // The caller's bytes at a time on the bench clock, ms from now.
    void AnswerAt(uint64_t ms, const std::string& bytes) {
        BenchAt(BenchNowMs() + ms, [bytes] { BenchComFeed(1, bytes); });
    }

    // Let the machine run a while without reading the ring.
    void Pump(int ms) {
        for (int i = 0; i < ms; ++i) {
            (void)ComCarrier();
            BenchAdvanceMs(1);
        }
    }

    // Whatever is in the ring, taken out.
    std::string RingContents() {
        Pump(20);
        std::string got;
        while (ComCharReady()) got += static_cast<char>(ComReadChar() & 0xFF);
        return got;
    }
};

// The wait gives its time away on every pass: the host's release call where
// one was found, then a halt until the next interrupt.
TEST_F(ProbeTest, TheWaitReleasesAndHaltsOnEveryPass) {
    struct Case { int host; std::vector<std::string> pass; };
    const Case cases[] = {{0, {"STI HLT"}}, {2, {"2F:1680", "STI HLT"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        BenchOptions options;
        options.host = c.host;
        StartCall(2400, options);
        DoorState.multitasker = DetectMultitasker();
        const size_t before = BenchHostCalls().size();
        EXPECT_EQ(WaitCallerKey(1), -1);
        const std::vector<std::string> calls = BenchHostCalls();
        EXPECT_GE(calls.size() - before, 17 * c.pass.size());
        for (size_t i = before; i < calls.size(); ++i) ASSERT_EQ(calls[i], c.pass[(i - before) % c.pass.size()]);
    }
}

TEST_F(ProbeTest, LocalRunSendsNothingAndAnswersAtOnce) {
    BenchPowerOn();
    DoorState.baudRate = 0;
    int column, row;
    bool visible;
    BenchCursor(column, row, visible);
    const uint64_t start = BenchNowMs();
    EXPECT_TRUE(ProbeAnsi());
    EXPECT_FALSE(ProbeRip());
    EXPECT_EQ(BenchNowMs(), start);
    EXPECT_EQ(BenchComTake(1), "");
    EXPECT_EQ(BenchRowText(1), std::string(80, ' '));
    int column2, row2;
    BenchCursor(column2, row2, visible);
    EXPECT_EQ(column2, column);
    EXPECT_EQ(row2, row);
}

// An unanswered probe costs 108 tick changes below 2400 bps, else 54.
TEST_F(ProbeTest, UnansweredProbeWaitsByTheLineSpeed) {
    struct Case { Which which; int32_t baud; uint16_t ticks; };
    const Case cases[] = {
        {ansi, 300, 108}, {ansi, 1200, 108}, {ansi, 2399, 108}, {ansi, 2400, 54}, {ansi, 38400, 54},
        {rip, 1200, 108}, {rip, 2400, 54}, {rip, 115200, 54},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.which == ansi ? "ANSI " : "RIP ") << c.baud);
        StartCall(c.baud);
        const uint16_t start = Ticks();
        bool result = true;
        EXPECT_EQ(BenchRun([&] { result = RunProbe(c.which); }), -1);
        EXPECT_FALSE(result);
        EXPECT_EQ(static_cast<uint16_t>(Ticks() - start), c.ticks);
        EXPECT_EQ(BenchComTake(1), c.which == ansi ? ansiQuery : ripQuery);
    }
}

// An answer with the expected first character: true, and every character
// that follows less than a second after the one before is thrown away.
TEST_F(ProbeTest, AnsweredProbeDiscardsTheRestOfTheAnswer) {
    struct Case { Which which; const char* first; };
    const Case cases[] = {{ansi, "\x1b"}, {rip, "R"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        StartCall(9600);
        const uint64_t start = BenchNowMs();
        AnswerAt(300, std::string(c.first) + "IP");
        AnswerAt(1100, "SCRIP");                  // 0.8 s later: still the answer
        AnswerAt(2000, "015400");
        AnswerAt(2000 + 1600, "k");               // 1.6 s later: a key of its own
        bool result = false;
        EXPECT_EQ(BenchRun([&] { result = RunProbe(c.which); }), -1);
        EXPECT_TRUE(result);
        // One second of silence after the last character ends the probe.
        const double after = static_cast<double>(BenchNowMs() - (start + 2000));
        EXPECT_GT(after, 17 * tickMs);
        EXPECT_LE(after, 18 * tickMs + 1);
        EXPECT_EQ(RingContents(), "");
        BenchAdvanceMs(1000);
        EXPECT_EQ(RingContents(), "k");
    }
}

// An answer that never ends (a flood that begins with the expected character,
// or one character every 0.9 s) is thrown away for three seconds, no longer.
TEST_F(ProbeTest, TheRestOfAnEndlessAnswerIsDiscardedForThreeSecondsAtMost) {
    struct Case { const char* name; int gapMs; };
    const Case cases[] = {{"flood", 0}, {"trickle", 900}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCall(38400);
        const uint64_t first = BenchNowMs() + 200;
        if (c.gapMs == 0) {
            AnswerAt(200, "R" + std::string(200000, 'x'));   // more than a minute at 38400
        } else {
            AnswerAt(200, "R");
            for (int i = 1; i < 20; ++i) AnswerAt(200 + uint64_t(i) * c.gapMs, "x");
        }
        bool result = false;
        EXPECT_EQ(BenchRun([&] { result = ProbeRip(); }), -1);
        EXPECT_TRUE(result);
        EXPECT_GE(BenchNowMs() - first, 2900u);
        EXPECT_LE(BenchNowMs() - first, 3100u);
    }
}

// A wrong first character makes the probe false at once and leaves the rest
// of that answer for later key reads.
TEST_F(ProbeTest, WrongFirstCharacterLeavesTheRestInTheRing) {
    struct Case { Which which; const char* answer; const char* rest; };
    const Case cases[] = {
        {rip, "\x1b[12;1R", "[12;1R"},            // an ANSI terminal answering the RIP query
        {ansi, "RIPSCRIP", "IPSCRIP"},
        {ansi, "\xff\x1b", "\x1b"},               // 255 is a character, not a time-out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        StartCall(19200);
        const uint64_t start = BenchNowMs();
        AnswerAt(500, c.answer);
        bool result = true;
        EXPECT_EQ(BenchRun([&] { result = RunProbe(c.which); }), -1);
        EXPECT_FALSE(result);
        EXPECT_LT(BenchNowMs(), start + 600);
        EXPECT_EQ(RingContents(), c.rest);
    }
}

// Characters waiting before the probe are thrown away before the query goes
// out, so they cannot pass for an answer.
TEST_F(ProbeTest, CharactersWaitingBeforeTheQueryAreDiscarded) {
    BenchComFeed(1, "R\x1bRRR");
    Pump(20);
    ASSERT_TRUE(ComCharReady());
    bool result = true;
    EXPECT_EQ(BenchRun([&] { result = ProbeRip(); }), -1);
    EXPECT_FALSE(result);
    EXPECT_EQ(BenchComTake(1), ripQuery);
}

// A carrier lost during either wait ends the program at once, exit code 0,
// with nothing more sent or shown.
TEST_F(ProbeTest, CarrierLostWhileWaitingEndsTheProgram) {
    struct Case { Which which; const char* answer; uint64_t answerMs, dropMs; };
    const Case cases[] = {
        {rip, "", 0, 1000},                       // waiting for the first character
        {ansi, "", 0, 200},
        {ansi, "\x1b[1;1", 100, 500},             // discarding the rest
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dropMs);
        StartCall(2400);
        const uint64_t start = BenchNowMs();
        if (*c.answer) AnswerAt(c.answerMs, c.answer);
        BenchAt(start + c.dropMs, [] { BenchComCarrier(1, false); });
        bool returned = false;
        EXPECT_EQ(BenchRun([&] { RunProbe(c.which); returned = true; }), 0);
        EXPECT_FALSE(returned);
        EXPECT_LT(BenchNowMs(), start + c.dropMs + 100);
        EXPECT_EQ(BenchComTake(1), c.which == ansi ? ansiQuery : ripQuery);
    }
}

TEST_F(ProbeTest, WaitCallerKeyCountsTickChanges) {
    // seconds → tick changes before -1; the last row starts a second before
    // the tick word wraps from FFFFh to 0 (00:59:59.6) and waits across it.
    struct Case { uint16_t seconds, ticks; uint8_t minute, second; };
    const Case cases[] = {{0, 1, 0, 0}, {1, 18, 0, 0}, {3, 54, 0, 0}, {6, 108, 0, 0}, {10, 180, 0, 0},
                          {6, 108, 59, 58}};
    for (auto [seconds, ticks, minute, second] : cases) {
        SCOPED_TRACE(testing::Message() << seconds << " s from 00:" << int(minute) << ":" << int(second));
        BenchOptions options;
        if (minute || second) {
            options.hour = 0;
            options.minute = minute;
            options.second = second;
        }
        StartCall(2400, options);
        const uint16_t start = Ticks();
        int16_t got = 0;
        EXPECT_EQ(BenchRun([&] { got = WaitCallerKey(seconds); }), -1);
        EXPECT_EQ(got, -1);
        EXPECT_EQ(static_cast<uint16_t>(Ticks() - start), ticks);
        if (minute) {
            EXPECT_LT(Ticks(), start);   // the word did wrap
        }
    }
    // A waiting character comes back at once, even with 0 seconds.
    StartCall(2400);
    BenchComFeed(1, "\xe9");
    Pump(20);
    ASSERT_TRUE(ComCharReady());
    const uint16_t start = Ticks();
    int16_t got = -1;
    EXPECT_EQ(BenchRun([&] { got = WaitCallerKey(0); }), -1);
    EXPECT_EQ(got, 0xE9);
    EXPECT_EQ(Ticks(), start);

    // The carrier is looked at before the ring: a lost caller's last
    // character is not taken for an answer.
    StartCall(2400);
    BenchComFeed(1, "R");
    Pump(20);
    ASSERT_TRUE(ComCharReady());
    BenchComCarrier(1, false);
    EXPECT_EQ(BenchRun([&] { got = WaitCallerKey(3); }), 0);
    EXPECT_TRUE(ComCharReady());
}

}  // namespace
