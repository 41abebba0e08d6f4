// The line readers shared by the configuration file and the drop files, the
// text file's failure state, and the small text helpers of the start-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/hosted/bench.h"
#include "platform/machine.h"
#include "runtime/runtime.h"
#include "unit/runtime/startup_helpers.h"

namespace {

class Readers : public ::testing::Test {
protected:
    void SetUp() override { BenchPowerOn(); }
};

// ops, one letter each: T ReadTextLine, N ReadNumberLine, S<digit> SkipLines,
// E TextFileEof. Each op gives one result (S gives "-").
struct ReadCase {
    const char* name;
    std::string bytes;
    const char* ops;
    std::vector<std::string> results;
    uint16_t closeResult;
};

std::vector<std::string> RunOps(TextFile& file, const char* ops) {
    std::vector<std::string> results;
    for (const char* op = ops; *op; ++op) {
        switch (*op) {
        case 'T': results.push_back(S(ReadTextLine(file))); break;
        case 'N': results.push_back(std::to_string(ReadNumberLine(file))); break;
        case 'E': results.push_back(TextFileEof(file) ? "eof" : "more"); break;
        case 'S':
            ++op;
            SkipLines(file, static_cast<uint16_t>(*op - '0'));
            results.push_back("-");
            break;
        }
    }
    return results;
}

TEST_F(Readers, LinesNumbersSkipsAndTheFailureState) {
    const std::string longLine(300, 'x');
    const ReadCase cases[] = {
        // Line ends: CR LF, LF alone (files edited on Linux), CR alone.
        {"CR LF", "ab\r\ncd\r\n", "TTT", {"ab", "cd", ""}, 0},
        {"LF alone", "ab\ncd\n", "TTT", {"ab", "cd", ""}, 0},
        {"CR alone", "ab\rcd", "TT", {"ab", "cd"}, 0},
        {"CR LF then an empty LF line", "ab\r\n\ncd", "TTT", {"ab", "", "cd"}, 0},
        {"LF CR is two line ends", "ab\n\rcd", "TTT", {"ab", "", "cd"}, 0},
        {"no line end at the end", "ab", "TTE", {"ab", "", "eof"}, 0},
        {"empty file", "", "ETN", {"eof", "", "0"}, 0},
        {"^Z ends the file", "ab\x1a" "cd\r\n", "TTN", {"ab", "", "0"}, 0},
        {"^Z inside a line", "ab\x1a" "cd", "TE", {"ab", "eof"}, 0},
        {"a long line keeps 255", longLine + "\r\nnext\r\n", "TT", {std::string(255, 'x'), "next"}, 0},
        {"control characters stay", "a\tb\x01 \r\n", "T", {"a\tb\x01 "}, 0},
        {"eof after the last line", "ab\r\n", "TE", {"ab", "eof"}, 0},
        {"more after a line", "ab\r\ncd", "TE", {"ab", "more"}, 0},

        // Numbers: sign, decimal, $hex of either case, 32 signed bits.
        {"decimal", "1234\r\n", "N", {"1234"}, 0},
        {"plus", "+42\r\n", "N", {"42"}, 0},
        {"minus", "-17\r\n", "N", {"-17"}, 0},
        {"hex upper", "$FF\r\n", "N", {"255"}, 0},
        {"hex lower", "$ff\r\n", "N", {"255"}, 0},
        {"negative hex", "-$10\r\n", "N", {"-16"}, 0},
        {"largest", "2147483647\r\n", "N", {"2147483647"}, 0},
        {"smallest", "-2147483648\r\n", "N", {"-2147483648"}, 0},
        {"smallest in hex", "-$80000000\r\n", "N", {"-2147483648"}, 0},
        {"leading zeros without end", "0000000000000000000000000000000042\r\n", "N", {"42"}, 0},
        {"one past the largest", "2147483648\r\n", "N", {"0"}, errorInvalidNumber},
        {"hex past the largest", "$80000000\r\n", "N", {"0"}, errorInvalidNumber},
        {"far too large", "99999999999\r\n", "N", {"0"}, errorInvalidNumber},
        {"a word", "baud\r\n", "N", {"0"}, errorInvalidNumber},
        {"digits then letters", "12ab\r\n", "N", {"0"}, errorInvalidNumber},
        {"sign alone", "-\r\n", "N", {"0"}, errorInvalidNumber},
        {"dollar alone", "$\r\n", "N", {"0"}, errorInvalidNumber},
        {"not a hex digit", "$G\r\n", "N", {"0"}, errorInvalidNumber},
        {"two signs", "++1\r\n", "N", {"0"}, errorInvalidNumber},
        {"sign after", "1-\r\n", "N", {"0"}, errorInvalidNumber},
        {"C notation", "0x10\r\n", "N", {"0"}, errorInvalidNumber},
        // A board's amount: decimal digits, a point and digits, taken for the
        // whole part; anything else around a point is still no number.
        {"decimal fraction", "3600.5\r\n", "N", {"3600"}, 0},
        {"a board's amount", "    2700.00\r\n", "N", {"2700"}, 0},
        {"point without digits after", "2700.\r\n", "N", {"2700"}, 0},
        {"negative fraction", "-15.25\r\n", "N", {"-15"}, 0},
        {"point first", ".5\r\n", "N", {"0"}, errorInvalidNumber},
        {"sign then point", "-.5\r\n", "N", {"0"}, errorInvalidNumber},
        {"hex fraction", "$1A.8\r\n", "N", {"0"}, errorInvalidNumber},
        {"exponent", "1.5e3\r\n", "N", {"0"}, errorInvalidNumber},
        {"letters after the fraction", "2700.00x\r\n", "N", {"0"}, errorInvalidNumber},
        {"two points", "1.2.3\r\n", "N", {"0"}, errorInvalidNumber},
        {"fraction past the largest", "2147483648.0\r\n", "N", {"0"}, errorInvalidNumber},
        {"a byte above 127 in the token", "12\xFA\r\n", "N", {"0"}, errorInvalidNumber},

        // Around the token: what is passed over, what is discarded.
        {"empty lines and blanks passed over", "\r\n\r\n \t 7\r\nX", "NT", {"7", "X"}, 0},
        {"LF-only empty lines passed over", "\n\n7\n8\n", "NN", {"7", "8"}, 0},
        {"the rest of the token's line is discarded", "19200 baud\r\nnext\r\n", "NT", {"19200", "next"}, 0},
        {"token at the end of the file", "12", "NE", {"12", "eof"}, 0},
        {"token ended by ^Z", "12\x1a" "34", "NN", {"12", "0"}, 0},
        {"end of file before a token", "  \r\n\r\n", "N", {"0"}, 0},
        {"^Z before a token", "\r\n\x1a" "5\r\n", "N", {"0"}, 0},
        {"skip then number", "a\r\nb\nc\rd 5\r\n7\r\n", "S3TN", {"-", "d 5", "7"}, 0},
        {"skip past the end", "a", "S5NT", {"-", "0", ""}, 0},
        {"skip an empty line", "\r\n9\r\n", "S1N", {"-", "9"}, 0},

        // The failure state: after a bad number every read gives nothing,
        // whatever the file still holds, and the close reports it.
        {"nothing after a failure", "x\r\nline\r\n7\r\n", "NTNS1TE", {"0", "", "0", "-", "", "eof"}, errorInvalidNumber},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        BenchPowerOn();
        BenchWriteFile("read.txt", c.bytes);
        TextFile file{};
        ASSERT_EQ(TextFileOpen(file, T("read.txt")), dosOk);
        EXPECT_EQ(RunOps(file, c.ops), c.results);
        EXPECT_EQ(TextFileClose(file), c.closeResult);
    }
}

// A board's file is bounded: a line of more than 4096 characters, or a file
// of more than 64 KB, is a failure there and then, and nothing after it is
// read; up to the bounds it reads as any text file. A screen file is not
// bounded.
TEST_F(Readers, BoundedFiles) {
    const std::string line4096(4096, 'x');
    struct BoundCase {
        const char* name;
        std::string bytes;
        const char* ops;
        std::vector<std::string> results;
        uint16_t closeResult;
    };
    std::string empties;                          // 65536 bytes of empty lines, then a number
    for (int i = 0; i < 32767; ++i) empties += "\r\n";
    empties += "7\n";
    const BoundCase cases[] = {
        {"a line of 4096 is read", line4096 + "\r\nnext\r\n", "TT", {std::string(255, 'x'), "next"}, 0},
        {"a line of 4097 fails", line4096 + "x\r\nnext\r\n", "TT", {std::string(255, 'x'), ""}, errorLineTooLong},
        {"so does a long token", "1" + line4096 + "\r\n", "N", {"0"}, errorLineTooLong},
        {"and blanks before a token", std::string(5000, ' ') + "7\r\n", "N", {"0"}, errorLineTooLong},
        {"zeros without end", std::string(60000, '\0'), "S1N", {"-", "0"}, errorLineTooLong},
        {"LF alone ends a line", line4096 + "\n" + line4096 + "\n", "S2E", {"-", "eof"}, 0},
        {"64 KB of empty lines", empties, "N", {"7"}, 0},
        {"one byte more", empties + "\n", "TN", {"", "0"}, errorFileTooLarge},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        BenchPowerOn();
        BenchWriteFile("board.txt", c.bytes);
        TextFile file{};
        ASSERT_EQ(TextFileOpenBounded(file, T("board.txt")), dosOk);
        EXPECT_EQ(RunOps(file, c.ops), c.results);
        EXPECT_EQ(TextFileClose(file), c.closeResult);
    }
    // A screen file's long line and size are its own.
    BenchWriteFile("screen.ans", std::string(70000, 'x') + "\r\nend");
    TextFile screen{};
    ASSERT_EQ(TextFileOpen(screen, T("screen.ans")), dosOk);
    EXPECT_EQ(RunOps(screen, "TT"), (std::vector<std::string>{std::string(255, 'x'), "end"}));
    EXPECT_EQ(TextFileClose(screen), dosOk);
}

TEST_F(Readers, LinesAcrossTheBuffer) {
    // Lines and line ends that straddle the 128-byte reads.
    std::string bytes;
    std::vector<std::string> expected;
    for (int i = 0; i < 60; ++i) {
        std::string line(static_cast<size_t>(i * 7 % 50), static_cast<char>('a' + i % 26));
        expected.push_back(line);
        bytes += line + (i % 3 == 0 ? "\n" : "\r\n");
    }
    BenchWriteFile("long.txt", bytes);
    TextFile file{};
    ASSERT_EQ(TextFileOpen(file, T("long.txt")), dosOk);
    for (const std::string& line : expected) EXPECT_EQ(S(ReadTextLine(file)), line);
    EXPECT_TRUE(TextFileEof(file));
    EXPECT_EQ(TextFileClose(file), dosOk);
}

TEST_F(Readers, OpenAndCloseResults) {
    TextFile file{};
    EXPECT_EQ(TextFileOpen(file, T("missing.txt")), dosFileNotFound);
    EXPECT_EQ(S(ReadTextLine(file)), "");
    EXPECT_NE(TextFileClose(file), dosOk);
    EXPECT_EQ(TextFileOpen(file, T("")), dosFileNotFound);
}

TEST_F(Readers, PortDigit) {
    const struct { const char* line; int16_t port; } cases[] = {
        {"COM1:", 1}, {"COM2", 2}, {"COM9", 9}, {"com4", 4}, {"COM0:", 0}, {"COMX", 0},
        {"COM", 0}, {"", 0}, {"xyz5", 5}, {"COM12", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(PortDigit(T(c.line)), c.port);
    }
}

TEST_F(Readers, TextToNumber) {
    const struct { const char* text; bool ok; int32_t value; } cases[] = {
        {"5", true, 5}, {"  5", true, 5}, {"-1", true, -1}, {"+16", true, 16}, {"$f", true, 15},
        {" -$A", true, -10}, {"2147483647", true, 2147483647}, {"5 ", false, 0}, {"", false, 0},
        {"   ", false, 0}, {"/L", false, 0}, {"+", false, 0}, {"2147483648", false, 0},
        {"\t5", false, 0}, {"1,2", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t value = 99;
        EXPECT_EQ(TextToNumber(T(c.text), value), c.ok);
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(Readers, UpperTextAndTrimBlanks) {
    EXPECT_EQ(S(UpperText(T("gap"))), "GAP");
    EXPECT_EQ(S(UpperText(T("Mixed case 123 ,.-/"))), "MIXED CASE 123 ,.-/");
    // Only a-z change: accented letters of the PC character set stay.
    EXPECT_EQ(S(UpperText(T("\x82t\x84"))), "\x82T\x84");
    EXPECT_EQ(S(UpperText(T(""))), "");

    const struct { std::string in, out; } trims[] = {
        {"  JOHN  SMITH   ", "JOHN  SMITH"},
        {"JOHN", "JOHN"},
        {"     ", ""},
        {"", ""},
        {std::string(" \0A \0 ", 6), std::string("\0A \0", 4)},   // zero bytes are not blanks
        {"\tA\t", "\tA\t"},
    };
    for (const auto& c : trims) EXPECT_EQ(S(TrimBlanks(T(c.in))), c.out);
}

TEST_F(Readers, FileExistsWantsAFileItMayWrite) {
    BenchWriteFile("DOOR.SYS", "x\r\n");
    std::filesystem::create_directory(BenchDir() + "/NODE1");
    EXPECT_TRUE(FileExists(T("DOOR.SYS")));
    EXPECT_TRUE(FileExists(T("door.sys")));         // names match whatever their case
    EXPECT_TRUE(FileExists(T("C:\\DOOR.SYS")));
    EXPECT_FALSE(FileExists(T("")));
    EXPECT_FALSE(FileExists(T("missing.sys")));
    EXPECT_FALSE(FileExists(T("NODE1")));           // a directory
    EXPECT_FALSE(FileExists(T("C:\\NODE1\\")));
}

TEST_F(Readers, FileExistsRefusesAReadOnlyFile) {
    BenchWriteFile("READONLY.SYS", "x\r\n");
    std::filesystem::permissions(BenchDir() + "/READONLY.SYS", std::filesystem::perms::owner_read |
                                 std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    EXPECT_FALSE(FileExists(T("READONLY.SYS")));
    // It can still be read as a text file.
    TextFile file{};
    ASSERT_EQ(TextFileOpen(file, T("READONLY.SYS")), dosOk);
    EXPECT_EQ(S(ReadTextLine(file)), "x");
    EXPECT_EQ(TextFileClose(file), dosOk);
}

TEST_F(Readers, InputOutputErrorReportsAndEndsWithTheErrorNumber) {
    EXPECT_EQ(BenchRun([] { InputOutputError(dosFileNotFound, T("Velmora.Dat")); }), 2);
    EXPECT_EQ(BenchReports(), std::vector<std::string>{"Input/output error 2 (file not found): Velmora.Dat"});
    BenchPowerOn();
    EXPECT_EQ(BenchRun([] { InputOutputError(errorReadPastEnd, T("APPEAL.ANS")); }), 100);
    EXPECT_EQ(BenchReports(), std::vector<std::string>{"Input/output error 100 (read past end of file): APPEAL.ANS"});
}

}  // namespace
