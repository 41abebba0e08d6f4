// A call in progress, as the interactive parts of the runtime find it: the
// door window of door_window_fixture.h, a sample caller in DoorState, the
// status area drawn, and (for a remote call) COM1 open at a speed at which
// the UART never holds the bench clock back. Keys and caller bytes are
// scheduled on the bench clock, so a wait of minutes runs in milliseconds.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "door_window_fixture.h"

// PC key codes (scan << 8 | character) of the sysop's keys.
enum : uint16_t {
    keyAltD = 0x2000,
    keyF1 = 0x3B00,
    keyF6 = 0x4000,
    keyF7 = 0x4100,
    keyF9 = 0x4300,
    keyF10 = 0x4400,
    keyHome = 0x4700,
    keyEsc = 0x011B,
    keyEnter = 0x1C0D,
    keyBackspace = 0x0E08,
    keyCtrlL = 0x260C,
};

struct CallSetup {
    bool remote = true;
    bool ansi = true;
    int16_t minutesAllowed = 60;
    int host = 0;                              // multitasking host to pose as
    uint8_t hour = 12, minute = 0, second = 0; // clock at power-on; the door started then
    int32_t baud = 115200;
    std::map<std::string, std::string> env = {{"COMSPEC", "C:\\COMMAND.COM"}};
};

class DoorCallTest : public DoorWindowTest {
protected:
    void SetUp() override { StartCall(CallSetup()); }

    void StartCall(const CallSetup& setup) {
        BenchOptions options;
        options.hour = setup.hour;
        options.minute = setup.minute;
        options.second = setup.second;
        options.host = setup.host;
        options.env = setup.env;
        PowerOn(options);
        DoorState.userName = TextFrom("Marta Velez");
        DoorState.securityLevel = 50;
        DoorState.minutesAllowed = setup.minutesAllowed;
        DoorState.ansiEnabled = setup.ansi;
        DoorState.startHour = setup.hour;
        DoorState.startMinute = setup.minute;
        DoorState.startSecond = setup.second;
        DoorState.multitasker = DetectMultitasker();
        if (setup.remote) OpenRemote(setup.baud);
        else DoorState.baudRate = 0;
        DrawStatusLine(true);
    }

    // A key at a time on the bench clock, ms after power-on.
    void KeyAt(uint64_t ms, uint16_t key) {
        BenchAt(start + ms, [key] { BenchKey(key); });
    }
    // Characters typed at the local keyboard one ms apart from ms on (the
    // BIOS buffer holds only 15 keys); returns the ms after the last one.
    uint64_t TypeAt(uint64_t ms, const std::string& text) {
        for (char c : text) {
            std::string one(1, c);
            BenchAt(start + ms++, [one] { BenchType(one); });
        }
        return ms;
    }
    // The caller's bytes at a time on the bench clock.
    void CallerAt(uint64_t ms, const std::string& bytes) {
        BenchAt(start + ms, [bytes] { BenchComFeed(1, bytes); });
    }
    // Something to look at while the program runs, ms after power-on.
    void At(uint64_t ms, std::function<void()> action) { BenchAt(start + ms, std::move(action)); }

    // Let the machine run a while without reading the ring: fed bytes reach
    // the receive ring through the UART and its interrupt.
    static void LetArrive(int ms = 20) {
        for (int i = 0; i < ms; ++i) {
            (void)ComCarrier();
            BenchAdvanceMs(1);
        }
    }

    // Milliseconds since power-on.
    uint64_t Elapsed() const { return BenchNowMs() - start; }

    // The whole screen, 25 rows of characters.
    static std::vector<std::string> Screen() {
        std::vector<std::string> rows;
        for (int row = 1; row <= 25; ++row) rows.push_back(BenchRowText(row));
        return rows;
    }

    static int CountOf(const std::string& haystack, const std::string& needle) {
        int n = 0;
        for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
        return n;
    }

    // Times are counted from power-on, when the door started: the clock's
    // whole seconds and minutes fall on round figures.
    static constexpr uint64_t start = 0;
};

// The colour sequence of an attribute, as the caller receives it.
inline std::string Sgr(uint8_t attr) {
    Text t = AnsiColorSequence(attr);
    return std::string(reinterpret_cast<const char*>(t.chars), t.length);
}
