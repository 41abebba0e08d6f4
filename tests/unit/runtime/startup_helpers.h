// Helpers shared by the start-up and drop-file tests: texts to and from the
// system's text type, the fixtures of tests/fixtures, the local screen as text,
// a start of the door with a configuration file in the bench's scratch
// directory, and the check of a start-up that ends with its error report.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/hosted/bench.h"
#include "platform/text.h"
#include "runtime/runtime.h"

inline Text T(const std::string& s) {
    Text t{};
    t.Assign(reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint16_t>(s.size()));
    return t;
}

inline std::string S(const Text& t) { return std::string(reinterpret_cast<const char*>(t.chars), t.length); }

inline std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(VELMORA_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << "fixture " << name;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The lines of a text, split at CR LF; and back.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

inline std::string Joined(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
    std::string text;
    for (const std::string& line : lines) text += line + end;
    return text;
}

// A fixture with its line n (from 1) replaced.
inline std::string WithLine(const std::string& text, int n, const std::string& replacement) {
    std::vector<std::string> lines = Lines(text);
    lines.at(static_cast<size_t>(n - 1)) = replacement;
    return Joined(lines);
}

// The 25 rows of the local screen, one after another (80 characters each).
inline std::string Screen() {
    std::string screen;
    for (int row = 1; row <= 25; ++row) screen += BenchRowText(row);
    return screen;
}

inline bool RowBlank(int row) { return BenchRowText(row) == std::string(80, ' '); }

// The row (1-25) on which text starts at column 1, followed by blanks to the
// end of its last row; 0 when the screen does not show it so.
inline int RowShowing(const std::string& text) {
    const std::string screen = Screen();
    for (size_t at = 0; at + text.size() <= screen.size(); at += 80) {
        if (screen.compare(at, text.size(), text) != 0) continue;
        size_t end = at + text.size();
        size_t rowEnd = (end + 79) / 80 * 80;
        if (screen.find_first_not_of(' ', end) >= rowEnd) return static_cast<int>(at / 80 + 1);
    }
    return 0;
}

// A start-up that must end with a report: two bells, the message on the local
// screen, exit code 0, the shutdown run once.
inline void ExpectStartupError(int code, const std::string& message) {
    EXPECT_EQ(code, 0);
    EXPECT_EQ(BenchBells(), 2);
    EXPECT_EQ(BenchExitProcsRun(), 1);
    EXPECT_GT(RowShowing(message), 0) << "expected " << message << " on:\n" << Screen();
}

// A configuration file of the given lines, ended by CR LF.
inline std::string Config(const std::string& type, const std::string& dataPath, const std::string& locked = "0") {
    return Joined({type, dataPath, "The Lantern Room", "Ada Quillon", locked});
}

inline BenchOptions WithArgs(std::vector<std::string> args) {
    BenchOptions options;
    options.args = std::move(args);
    return options;
}

// Files to put in the scratch directory (drive C:'s root) before the start.
using Files = std::vector<std::pair<std::string, std::string>>;

// Power on with the command line given, write the files, run the start-up.
// The exit code, or -1 when the start-up returned.
inline int StartDoor(const Files& files, std::vector<std::string> args = {"velmora.cfg"},
                     BenchOptions options = BenchOptions()) {
    options.args = std::move(args);
    BenchPowerOn(options);
    for (const auto& [name, bytes] : files) BenchWriteFile(name, bytes);
    return BenchRun([] { DoorStartup(); });
}

// End a door that started: the exit procedures run, the shutdown among them.
inline int EndDoor() {
    return BenchRun([] { ExitProgram(0); });
}
