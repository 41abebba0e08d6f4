// What the fuzz targets share: the input taken apart piece by piece, the
// checks that end the run with a report libFuzzer counts as a crash, the
// door's screen invariants, and a door started on the bench from files.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/hosted/bench.h"
#include "platform/machine.h"
#include "runtime/runtime.h"

// A failed check: one line naming it, then abort, which libFuzzer reports
// with the input that caused it.
#define FUZZ_CHECK(condition, ...)                                                  \
    do {                                                                            \
        if (!(condition)) {                                                         \
            fprintf(stderr, "fuzz check failed at %s:%d: %s: ", __FILE__, __LINE__, \
                    #condition);                                                    \
            fprintf(stderr, __VA_ARGS__);                                           \
            fputc('\n', stderr);                                                    \
            abort();                                                                \
        }                                                                           \
    } while (0)

// The input, consumed from the front.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t Left() const { return size_ - at_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Up to n bytes.
    std::string Bytes(size_t n) {
        if (n > Left()) n = Left();
        std::string s(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return s;
    }
    std::string Rest() { return Bytes(Left()); }
    // The bytes up to the next separator (taken, not returned) or the end.
    std::string Until(const std::string& separator) {
        std::string rest(reinterpret_cast<const char*>(data_ + at_), Left());
        size_t found = rest.find(separator);
        if (found == std::string::npos) {
            at_ = size_;
            return rest;
        }
        at_ += found + separator.size();
        return rest.substr(0, found);
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

inline Text FuzzText(const std::string& s) {
    Text t{};
    t.Assign(reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint16_t>(s.size() > 255 ? 255 : s.size()));
    return t;
}

// The 4000 bytes of the screen in use.
inline std::string ScreenBytes() {
    std::string bytes(4000, '\0');
    CopyFromMemory(ConVideoSegment(), 0, bytes.data(), 4000);
    return bytes;
}

// Rows first..last (1-based) of a screen image.
inline std::string Rows(const std::string& screen, int first, int last) {
    return screen.substr(size_t(first - 1) * 160, size_t(last - first + 1) * 160);
}

// The console's window is the one given and its cursor inside it; the BIOS
// cursor stands where the console's does.
inline void CheckWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom) {
    FUZZ_CHECK(ConWindowLeft() == left && ConWindowTop() == top && ConWindowRight() == right &&
                   ConWindowBottom() == bottom,
               "window %d,%d-%d,%d, expected %d,%d-%d,%d", ConWindowLeft(), ConWindowTop(),
               ConWindowRight(), ConWindowBottom(), left, top, right, bottom);
    const int width = right - left + 1, height = bottom - top + 1;
    FUZZ_CHECK(ConWhereX() >= 1 && ConWhereX() <= width && ConWhereY() >= 1 && ConWhereY() <= height,
               "cursor %d,%d outside a window of %dx%d", ConWhereX(), ConWhereY(), width, height);
    uint8_t column = 0, row = 0;
    BiosGetCursorPos(column, row);
    FUZZ_CHECK(column == left + ConWhereX() - 2 && row == top + ConWhereY() - 2,
               "BIOS cursor %d,%d, console cursor %d,%d", column, row, ConWhereX(), ConWhereY());
}

// Rows 24-25 show exactly what the status line draws now: redrawn from
// scratch, they do not change.
inline void CheckStatusRows() {
    const std::string before = Rows(ScreenBytes(), 24, 25);
    const uint8_t x = ConWhereX(), y = ConWhereY();
    DrawStatusLine(true);
    const std::string after = Rows(ScreenBytes(), 24, 25);
    std::string shown;
    for (size_t i = 0; i < 160; i += 2) shown += before[i] >= ' ' ? before[i] : '.';
    FUZZ_CHECK(before == after, "rows 24-25 changed outside the status line; row 24: \"%s\"", shown.c_str());
    FUZZ_CHECK(ConWhereX() == x && ConWhereY() == y, "status redraw moved the cursor");
}

// After the program ended: the shutdown ran exactly once and left rows 24-25
// blank in attribute 7.
inline void CheckEndedInOrder() {
    FUZZ_CHECK(BenchExitProcsRun() == 1, "exit procedures ran %d times", BenchExitProcsRun());
    const std::string status = Rows(ScreenBytes(), 24, 25);
    for (size_t i = 0; i < status.size(); i += 2)
        FUZZ_CHECK(status[i] == ' ' && status[i + 1] == 0x07, "status rows not cleared at cell %zu", i / 2);
}

// The bench's power-on for a fuzz run: no COM port but COM1 (so a drop file's
// port number meets both a UART and empty addresses), a run limit of a day of
// bench time (a run that has not ended by then hangs).
inline BenchOptions FuzzOptions(std::vector<std::string> args = {"VELMORA.CFG"}) {
    BenchOptions options;
    options.args = std::move(args);
    options.com[1] = options.com[2] = options.com[3] = false;
    options.runLimitMs = 24ull * 3600 * 1000;
    return options;
}

// A DOOR.SYS for a call on COM1 at the given speed (0: local), in colour or not.
inline std::string FuzzDoorSys(int32_t baud, bool ansi) {
    std::string lines[38];
    lines[0] = baud ? "COM1:" : "COM0:";
    lines[1] = std::to_string(baud);
    lines[3] = "1";
    lines[9] = "Fuzz Caller";
    lines[14] = "50";
    lines[18] = "90";
    lines[19] = ansi ? "GR" : "NG";
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes;
}

inline const char* FuzzConfig() { return "GAP\r\nC:\\\r\nThe Fuzz Board\r\nSysop\r\n0\r\n"; }

// A door started as the board starts it: VELMORA.CFG and DOOR.SYS in drive
// C:'s root, then the start-up. Aborts when the start-up does not return.
inline void FuzzStartDoor(int32_t baud, bool ansi) {
    BenchPowerOn(FuzzOptions());
    BenchWriteFile("VELMORA.CFG", FuzzConfig());
    BenchWriteFile("DOOR.SYS", FuzzDoorSys(baud, ansi));
    const int code = BenchRun([] { DoorStartup(); });
    FUZZ_CHECK(code == -1, "the start-up of a good call ended with %d", code);
    BenchComTake(1);
}

// Scratch directories on a memory file system when there is one: a run makes
// and removes one per input.
inline void FuzzUseMemoryScratch() {
    if (!getenv("TMPDIR") && access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 0);
}
