// Multitasking hosts on the bench: the bench poses as each host (and as none),
// detection finds it by the tests in their order, and the release call is the
// host's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hosted/bench.h"
#include "platform/machine.h"
#include "runtime/runtime.h"

namespace {

class MultitaskTest : public ::testing::Test {
protected:
    void SetUp() override { BenchPowerOn(); }
};

struct HostCase {
    const char* name;
    int host;
    uint8_t windowsAnswer;
    uint16_t dosVersion;     // major in the low byte, minor in the high byte
    MultitaskerKind kind;
    std::vector<std::string> release;
};

const std::vector<std::string> desqviewRelease = {"15:101A", "15:1000", "15:1025"};
const std::vector<std::string> windowsRelease = {"2F:1680"};
const std::vector<std::string> os2IdleRelease = {"HLT"};

const HostCase hostCases[] = {
    {"plain DOS", 0, 0x00, 0x0006, mkNone, {}},
    {"DESQview", 1, 0x00, 0x0006, mkDesqview, desqviewRelease},
    {"DESQview inside Windows inside OS/2 wins", 1, 0xFF, 0x0A14, mkDesqview, desqviewRelease},
    {"Windows answering 03h", 2, 0x03, 0x0007, mkWindows, windowsRelease},
    {"Windows answering FFh", 2, 0xFF, 0x0007, mkWindows, windowsRelease},
    {"Windows answering 7Fh", 2, 0x7F, 0x0007, mkWindows, windowsRelease},
    {"Windows answering 81h", 2, 0x81, 0x0007, mkWindows, windowsRelease},
    {"Windows answering FEh", 2, 0xFE, 0x0007, mkWindows, windowsRelease},
    {"Windows answering 01h is no host", 2, 0x01, 0x0007, mkNone, {}},
    {"Windows answering 02h is no host", 2, 0x02, 0x0007, mkNone, {}},
    {"Windows answering 80h is no host", 2, 0x80, 0x0007, mkNone, {}},
    {"Windows before OS/2", 2, 0x04, 0x0A14, mkWindows, windowsRelease},
    {"OS/2 reporting 20.00", 3, 0x00, 0x0014, mkOs2v20, windowsRelease},
    {"OS/2 reporting 20.09", 3, 0x00, 0x0914, mkOs2v20, windowsRelease},
    {"OS/2 reporting 20.10", 4, 0x00, 0x0A14, mkOs2v21, os2IdleRelease},
    {"OS/2 reporting 20.30", 4, 0x00, 0x1E14, mkOs2v21, os2IdleRelease},
    {"OS/2 1.x reporting 10.20 is no host", 0, 0x00, 0x140A, mkNone, {}},
    {"DOS 19.99 is no host", 0, 0x00, 0x6313, mkNone, {}},
};

std::vector<std::string> CallsSince(size_t first) {
    std::vector<std::string> calls = BenchHostCalls();
    return std::vector<std::string>(calls.begin() + static_cast<long>(first), calls.end());
}

TEST_F(MultitaskTest, EachHostIsFoundAndGivenItsReleaseCall) {
    for (const HostCase& c : hostCases) {
        SCOPED_TRACE(c.name);
        BenchOptions options;
        options.host = c.host;
        options.windowsAnswer = c.windowsAnswer;
        options.dosVersion = c.dosVersion;
        BenchPowerOn(options);
        EXPECT_EQ(DetectMultitasker(), c.kind);
        EXPECT_EQ(multitaskerKind, c.kind);

        size_t before = BenchHostCalls().size();
        ReleaseTimeSlice();
        EXPECT_EQ(CallsSince(before), c.release);
        before = BenchHostCalls().size();
        ReleaseTimeSlice();
        EXPECT_EQ(CallsSince(before), c.release) << "every release makes the same calls";
    }
}

TEST_F(MultitaskTest, WithoutDetectionNothingIsReleased) {
    BenchOptions options;
    options.host = 2;
    options.windowsAnswer = 0x03;
    BenchPowerOn(options);
    EXPECT_EQ(multitaskerKind, mkNone);
    size_t before = BenchHostCalls().size();
    ReleaseTimeSlice();
    EXPECT_TRUE(CallsSince(before).empty());
}

}  // namespace
