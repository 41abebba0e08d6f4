// The sysop's terminal on a real pty, with the bench's clock: raw mode taken
// and given back, keys from the terminal into the BIOS key buffer (a lone ESC
// waiting on the PC's clock, keys typed ahead waiting for room), the screen
// drawn on the terminal, and a terminal the caller is on refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/hosted/bench.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"

namespace {

bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        BenchPowerOn();
        winsize size = {25, 80, 0, 0};
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
        path_ = ttyname(slave_);
        ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    }
    void TearDown() override {
        TerminalClose();
        if (master_ >= 0) close(master_);
        close(slave_);
    }

    void Open() {
        std::string error;
        ASSERT_TRUE(TerminalOpen(path_, false, error)) << error;
    }
    void Type(const std::string& bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        // The pty hands the bytes over at once; wait until they can be read.
        pollfd p = {TerminalReadFd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
    }
    std::vector<uint16_t> KeysInBuffer() {
        std::vector<uint16_t> keys;
        while (!KeyboardEmpty()) keys.push_back(BiosReadKey());
        return keys;
    }
    // What the terminal was sent, as far as it has arrived.
    std::string Shown() {
        std::string out;
        char buffer[4096];
        pollfd p = {master_, POLLIN, 0};
        while (poll(&p, 1, 50) == 1) {
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, size_t(n));
        }
        return out;
    }

    int master_ = -1, slave_ = -1;
    std::string path_;
    termios before_{};
};

TEST_F(TerminalTest, RawModeFromOpenToCloseAndTheSettingsBackAfter) {
    Open();
    termios raw{};
    ASSERT_EQ(tcgetattr(slave_, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_cc[VMIN], 0);
    EXPECT_EQ(TerminalReadFd() >= 0, true);

    TerminalSuspend();   // a program run from the door has the terminal as it was
    termios during{};
    ASSERT_EQ(tcgetattr(slave_, &during), 0);
    EXPECT_TRUE(SameSettings(during, before_));
    EXPECT_EQ(TerminalReadFd(), -1);
    TerminalResume();
    ASSERT_EQ(tcgetattr(slave_, &during), 0);
    EXPECT_TRUE(SameSettings(during, raw));

    TerminalClose();
    termios after{};
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_TRUE(SameSettings(after, before_));
    EXPECT_EQ(TerminalReadFd(), -1);
}

TEST_F(TerminalTest, KeysTypedAtTheTerminalArriveAsPcKeys) {
    Open();
    Type("a\x1b[17~\x1b" "d\r\x7f\x1bOP");
    TerminalPump();
    EXPECT_EQ(KeysInBuffer(), (std::vector<uint16_t>{0x1E61, 0x4000, 0x2000, 0x1C0D, 0x0E08, 0x3B00}));
    uint64_t deadline;
    EXPECT_FALSE(TerminalPendingDeadline(deadline));
}

TEST_F(TerminalTest, ALoneEscIsTheEscKeyWhenItsTimeIsUpOnThePcsClock) {
    Open();
    Type("\x1b");
    TerminalPump();
    EXPECT_TRUE(KeyboardEmpty());
    uint64_t deadline;
    ASSERT_TRUE(TerminalPendingDeadline(deadline));
    EXPECT_EQ(deadline, ClockMicros() + 100000);
    BenchAdvanceMs(99);
    TerminalPump();
    EXPECT_TRUE(KeyboardEmpty());
    BenchAdvanceMs(1);
    TerminalPump();
    EXPECT_EQ(KeysInBuffer(), std::vector<uint16_t>{0x011B});
    EXPECT_FALSE(TerminalPendingDeadline(deadline));
}

TEST_F(TerminalTest, KeysTypedAheadWaitForRoomInTheBiosBufferAndKeepTheirOrder) {
    Open();
    std::string typed;
    for (int i = 0; i < 60; ++i) typed += char('a' + i % 26);
    Type(typed);
    TerminalPump();
    std::vector<uint16_t> keys = KeysInBuffer();
    EXPECT_GT(keys.size(), 0u);
    EXPECT_LT(keys.size(), 16u);   // the BIOS buffer holds 15
    for (int round = 0; round < 20 && keys.size() < typed.size(); ++round) {
        uint64_t due;
        ASSERT_TRUE(TerminalPendingDeadline(due));   // keys wait: due at once
        EXPECT_LE(due, ClockMicros());
        TerminalPump();
        for (uint16_t key : KeysInBuffer()) keys.push_back(key);
    }
    ASSERT_EQ(keys.size(), typed.size());
    for (size_t i = 0; i < typed.size(); ++i) EXPECT_EQ(keys[i] & 0xFF, uint8_t(typed[i])) << i;
    EXPECT_EQ(BenchBells(), 0);   // nothing was dropped with a beep
}

TEST_F(TerminalTest, TheScreenIsDrawnOnTheTerminalWithItsBells) {
    Open();
    ConWrite("hello \xC9\xCD\xBB");
    SpeakerBell();
    TerminalRender();
    std::string shown = Shown();
    EXPECT_NE(shown.find("hello ╔═╗"), std::string::npos) << shown;
    EXPECT_NE(shown.find('\a'), std::string::npos);
    TerminalRender();
    EXPECT_EQ(Shown(), "");   // nothing changed, nothing sent
    TerminalClose();
    EXPECT_NE(Shown().find("\x1b[?25h"), std::string::npos);   // the cursor shown again
}

TEST_F(TerminalTest, ATerminalTooSmallGetsTheNoticeAndTheScreenWhenItGrows) {
    winsize small = {20, 70, 0, 0};
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &small), 0);
    Open();
    ConWrite("hello");
    TerminalRender();
    EXPECT_NE(Shown().find("Terminal too small: needs 80x25, is 70x20"), std::string::npos);
    winsize big = {25, 80, 0, 0};
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &big), 0);
    BenchAdvanceMs(1000);   // a terminal we do not control is looked at now and then
    TerminalPump();
    EXPECT_NE(Shown().find("hello"), std::string::npos);
}

TEST_F(TerminalTest, ATerminalThatDoesNotReadNeverStopsTheProgram) {
    Open();
    // Whole screens, none read by the terminal: the pty's buffer fills.
    for (int frame = 0; frame < 300; ++frame) {
        for (uint16_t cell = 0; cell < 2000; ++cell)
            PokeWord(colourVideoSegment, uint16_t(cell * 2), uint16_t(('A' + (frame + cell) % 26) | (frame % 7 + 1) << 8));
        TerminalRender();   // returns at once however full the terminal is
    }
    ConGotoXY(1, 1);
    ConClrScr();
    ConWrite("the last picture");
    TerminalRender();
    // The terminal reads again: the frame owed follows.
    std::string shown;
    for (int round = 0; round < 500 && shown.find("the last picture") == std::string::npos; ++round) {
        shown += Shown();
        TerminalPump();
    }
    EXPECT_NE(shown.find("the last picture"), std::string::npos);
}

TEST_F(TerminalTest, AHungUpTerminalIsLeftAloneAndWhatItTypedStillArrives) {
    Open();
    Type(std::string(30, 'x') + "\x1b");
    TerminalPump();
    close(master_);
    master_ = -1;
    TerminalPump();
    EXPECT_EQ(TerminalReadFd(), -1);   // not watched any more: it would wake the idle wait for ever
    ConWrite("still running");
    TerminalRender();
    std::vector<uint16_t> keys;
    uint64_t due;
    for (int round = 0; round < 20 && TerminalPendingDeadline(due); ++round) {
        if (due > ClockMicros()) BenchAdvanceMs((due - ClockMicros() + 999) / 1000);
        TerminalPump();
        for (uint16_t key : KeysInBuffer()) keys.push_back(key);
    }
    EXPECT_FALSE(TerminalPendingDeadline(due));
    std::vector<uint16_t> typed(30, 0x2D78);
    typed.push_back(0x011B);
    EXPECT_EQ(keys, typed);
    TerminalClose();
}

TEST_F(TerminalTest, TheCallersTerminalIsNotTheSysops) {
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    dup2(slave_, 0);
    std::string error;
    bool opened = TerminalOpen(path_, true, error);
    dup2(saved, 0);
    close(saved);
    EXPECT_FALSE(opened);
    EXPECT_NE(error.find("caller"), std::string::npos) << error;
    EXPECT_EQ(TerminalReadFd(), -1);
}

TEST(TerminalSettingTest, NoneAndUnusableValues) {
    std::string error;
    EXPECT_TRUE(TerminalOpen("none", false, error));
    EXPECT_EQ(TerminalReadFd(), -1);
    struct Case { const char* value; const char* reason; };
    const Case cases[] = {{"bogus", "not a known value"}, {"/dev/null", "not a terminal"},
                          {"/nonexistent/tty", "cannot open it"}};
    for (const Case& c : cases) {
        error.clear();
        EXPECT_FALSE(TerminalOpen(c.value, false, error)) << c.value;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.value << ": " << error;
        EXPECT_EQ(TerminalReadFd(), -1);
    }
}

}  // namespace
