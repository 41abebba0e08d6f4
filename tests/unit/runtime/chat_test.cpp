// Chat on the bench: the choice of layout (ANSI, the probe's answer, neither),
// the split screen's divider, the two sides' typing with word wrap, scrolling
// and their colour and cursor changes, the sysop's keys inside a chat, the
// line chat's stream and wrap, and the door's screen back at both ends after
// Esc.
#include <string>
#include <vector>

#include "door_call_fixture.h"

namespace {

const std::string lineChatStart = "\r\nChat mode entered..........\r\n\r\n";
const std::string lineChatEnd = "\r\nChat mode ended..........\r\n";

std::string Repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

// "a", "b", ... "z", "a" ...: text without blanks whose columns can be told apart.
std::string Letters(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

// 79 characters on a row whose last blank is in column 74.
const std::string fullRow = Letters(73) + " " + "VWXYZ";

class ChatTest : public DoorCallTest {
protected:
    // A door screen to come back to: a coloured line and a prompt.
    void DoorScreen() {
        DoorSetColor(14, 1);
        DoorWriteLn("Main menu");
        DoorSetColor(11, 0);
        DoorWrite("Command: ");
        Sent();
        before = Screen();
    }

    // Runs the chat until the sysop's Esc at escMs; the screen just before
    // the Esc is kept in during.
    void Chat(uint64_t escMs) {
        At(escMs - 1, [this] {
            during = Screen();
            duringColumn = Column();
            duringRow = Line();
        });
        KeyAt(escMs, keyEsc);
        EXPECT_EQ(BenchRun([] { ChatMode(); }), -1);
    }

    // The split screen's two areas as they were just before Esc: rows 1-10
    // and 12-21, without trailing blanks.
    std::vector<std::string> Areas() const {
        std::vector<std::string> rows;
        for (int row = 1; row <= 21; ++row) {
            if (row == 11) continue;
            std::string s = during[row - 1];
            s.erase(s.find_last_not_of(' ') + 1);
            rows.push_back(s);
        }
        return rows;
    }

    std::vector<std::string> before, during;
    int duringColumn = 0, duringRow = 0;
};

const std::string dividerRow = Repeat('\xCD', 32) + "[ Chat Mode ]" + Repeat('\xCD', 35);
const std::string layout = "\f\x1b[11;1H" + Sgr(0x0E) + Repeat('\xCD', 80) + "\x1b[11;33H[" + Sgr(0x0A) +
                           " Chat Mode " + Sgr(0x0E) + "]\x1b[1;1H" + Sgr(0x0F);

TEST_F(ChatTest, TheSplitScreenAndTheDoorScreenAfterIt) {
    DoorScreen();
    bool inChat = false;
    At(50, [&] { inChat = DoorState.inChat; });
    Chat(100);
    EXPECT_TRUE(inChat);
    EXPECT_FALSE(DoorState.inChat);

    EXPECT_EQ(during[10], dividerRow);
    for (int row : {1, 10, 12, 21, 22, 23}) EXPECT_EQ(during[row - 1], Repeat(' ', 80)) << "row " << row;
    EXPECT_EQ(duringColumn, 1);
    EXPECT_EQ(duringRow, 1);

    // Both ends back to the door's screen, colour and cursor.
    const std::string stream = Sent();
    ASSERT_GE(stream.size(), layout.size());
    EXPECT_EQ(stream.substr(0, layout.size()), layout);
    EXPECT_EQ(stream.substr(layout.size(), Sgr(0x0B).size() + 4), Sgr(0x0B) + "\x1b[2J") << "Esc sends nothing itself";
    EXPECT_EQ(Screen(), before);
    EXPECT_EQ(Column(), 10);
    EXPECT_EQ(Line(), 2);
    EXPECT_EQ(DoorState.textAttr, 0x0B);
}

TEST_F(ChatTest, TheDividersColours) {
    std::vector<uint8_t> attrs;
    At(50, [&] {
        for (int column : {1, 32, 33, 34, 44, 45, 46, 80}) attrs.push_back(BenchCellAttr(column, 11));
    });
    Chat(100);
    EXPECT_EQ(attrs, (std::vector<uint8_t>{0x0E, 0x0E, 0x0E, 0x0A, 0x0A, 0x0E, 0x0E, 0x0E}));
}

// The split screen when the drop file says ANSI, or the terminal answers the
// probe, or the call is local; the line chat otherwise. ANSI output is on for
// a split screen the probe chose, and off again for the repaint.
TEST_F(ChatTest, TheLayoutIsChosenByAnsiOrTheProbe) {
    struct Case { const char* name; bool remote, ansi, answers, split; };
    const Case cases[] = {
        {"ANSI from the drop file", true, true, false, true},
        {"the terminal answers the probe", true, false, true, true},
        {"no ANSI and no answer", true, false, false, false},
        {"a local call", false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallSetup setup;
        setup.remote = c.remote;
        setup.ansi = c.ansi;
        StartCall(setup);
        DoorScreen();
        if (c.answers) CallerAt(100, "\x1b[1;1R");
        Chat(5000);
        EXPECT_EQ(during[10] == dividerRow, c.split);
        EXPECT_EQ(during[(c.remote ? 2 : 0)].find("Chat mode entered") != std::string::npos, !c.split);
        EXPECT_EQ(DoorState.ansiEnabled, c.ansi);
        EXPECT_EQ(Screen(), before);
        if (!c.remote) continue;
        const std::string stream = Sent();
        const bool probed = stream.find("\x1b[6n") != std::string::npos;
        EXPECT_EQ(probed, !c.ansi);
        EXPECT_EQ(stream.find(layout) != std::string::npos, c.split);
        if (!c.ansi) {
            // The repaint without ANSI: a form feed and plain characters.
            const size_t repaint = stream.rfind('\f');
            ASSERT_NE(repaint, std::string::npos);
            EXPECT_EQ(stream.find('\x1b', repaint), std::string::npos);
        }
    }
}

// A split screen the probe chose has set colours at both ends although the
// drop file said no ANSI: they go back to the door's colour before ANSI
// output is off again, so that the repaint and all that follows come out in
// it, locally and at the caller's.
TEST_F(ChatTest, AChatTheProbeChoseLeavesTheFormerColour) {
    CallSetup setup;
    setup.ansi = false;
    StartCall(setup);
    DoorScreen();
    CallerAt(100, "\x1b[1;1R");
    CallerAt(2000, "caller typed last");
    Chat(3000);
    EXPECT_FALSE(DoorState.ansiEnabled);
    EXPECT_EQ(DoorState.textAttr, 0x07);
    EXPECT_EQ(BenchCellAttr(1, 1), 0x07);
    const std::string stream = Sent();
    const size_t repaint = stream.rfind('\f');
    ASSERT_NE(repaint, std::string::npos);
    const std::string back = Sgr(0x07);
    ASSERT_GE(repaint, back.size());
    EXPECT_EQ(stream.substr(repaint - back.size(), back.size()), back) << "the colour reset just before the repaint";
}

struct WrapCase {
    const char* name;
    bool caller;                       // typed by the caller, else by the sysop
    std::string keys;
    std::vector<std::pair<int, std::string>> rows;   // screen rows that are not empty
    int column, row;                   // the side's cursor afterwards
};

const WrapCase wrapCases[] = {
    {"a full row moves its last word down", false, fullRow + "!", {{1, Letters(73)}, {2, "VWXYZ!"}}, 7, 2},
    {"a full row without a blank: the character starts the next row", false, Letters(79) + "!",
     {{1, Letters(79)}, {2, "!"}}, 2, 2},
    {"a blank at column 79 starts a new row unwritten", false, Letters(78) + " !", {{1, Letters(78)}, {2, "!"}}, 2,
     2},
    {"a blank at column 80 starts a new row unwritten", false, Letters(79) + " !", {{1, Letters(79)}, {2, "!"}}, 2,
     2},
    {"the caller's full row", true, fullRow + "!", {{12, Letters(73)}, {13, "VWXYZ!"}}, 7, 13},
    {"backspace rubs out, and does nothing at column 1", false, "\bab\b\b\bc", {{1, "c"}}, 2, 1},
    {"the caller's backspace at column 1", true, "\b\bxy\b", {{12, "x"}}, 2, 12},
    {"Enter on row 10 scrolls the sysop's area", false, "1\r2\r3\r4\r5\r6\r7\r8\r9\r10\rnext",
     {{1, "7"}, {2, "8"}, {3, "9"}, {4, "10"}, {5, "next"}}, 5, 5},
    {"Enter on row 21 scrolls the caller's area", true, "1\r2\r3\r4\r5\r6\r7\r8\r9\r10\rnext",
     {{12, "7"}, {13, "8"}, {14, "9"}, {15, "10"}, {16, "next"}}, 5, 16},
    {"the caller's form feed is ignored", true, "a\fb", {{12, "ab"}}, 3, 12},
    {"the caller's Esc is written", true, "\x1b[2Cq", {{12, "  q"}}, 4, 12},
};

TEST_F(ChatTest, SplitScreenTypingWrapsAndScrolls) {
    for (const WrapCase& c : wrapCases) {
        SCOPED_TRACE(c.name);
        StartCall(CallSetup());
        std::vector<int> where;
        uint64_t end = 100;
        if (c.caller) CallerAt(100, c.keys);
        else end = TypeAt(100, c.keys);
        At(end + 500, [&] { where = {Column(), Line()}; });
        Chat(end + 1000);
        std::vector<std::string> expected(20);
        for (const auto& [row, text] : c.rows) expected[row < 11 ? row - 1 : row - 2] = text;
        EXPECT_EQ(Areas(), expected);
        EXPECT_EQ(where, (std::vector<int>{c.column, c.row}));
    }
}

// Scrolled rows come back in the side's own colour, characters only.
TEST_F(ChatTest, ScrollingKeepsFourRowsInTheSidesColour) {
    struct Case { int16_t side; int top; uint8_t attr; };
    for (const Case& c : {Case{15, 1, 0x0F}, Case{11, 12, 0x0B}, Case{3, 12, 0x0B}}) {
        SCOPED_TRACE(c.side);
        StartCall(CallSetup());
        DoorSetColor(12, 4);
        for (int row = 1; row <= 21; ++row) {
            DoorGotoXY(1, static_cast<int16_t>(row));
            DoorWrite(TextFrom(("row " + std::to_string(row)).c_str()));
        }
        DoorGotoXY(1, 22);
        DoorWrite(TextFrom(Letters(80).c_str()));
        const std::vector<std::string> old = Screen();
        ChatScrollArea(c.side);
        for (int row = 1; row <= 22; ++row) {
            SCOPED_TRACE(row);
            const int offset = row - c.top;
            if (offset >= 0 && offset < 4) {
                EXPECT_EQ(BenchRowText(row), old[c.top + 6 + offset - 1]);
                EXPECT_EQ(BenchCellAttr(1, row), c.attr);
                EXPECT_EQ(BenchCellAttr(80, row), c.attr);
            } else if (offset >= 4 && offset < 10) {
                EXPECT_EQ(BenchRowText(row), Repeat(' ', 80));
            } else {
                EXPECT_EQ(BenchRowText(row), old[row - 1]) << "outside the area";
            }
        }
        EXPECT_EQ(Column(), 1);
        EXPECT_EQ(Line(), c.top + 4);
    }
}

// The side that types last gets its colour and cursor once; consecutive
// keys of one side send nothing else.
TEST_F(ChatTest, AlternatingSidesSwitchColourAndCursor) {
    KeyAt(100, 'a');
    CallerAt(200, "b");
    CallerAt(300, "c");
    KeyAt(400, 'd');
    KeyAt(500, 'e');
    Chat(600);
    const std::string stream = Sent();
    const std::string typed = "a" + Sgr(0x0B) + "\x1b[12;1Hbc" + Sgr(0x0F) + "\x1b[1;2Hde";
    ASSERT_GE(stream.size(), layout.size() + typed.size());
    EXPECT_EQ(stream.substr(layout.size(), typed.size()), typed);
    EXPECT_EQ(during[0].substr(0, 3), "ade");
    EXPECT_EQ(during[11].substr(0, 3), "bc ");
}

// A function key inside the split screen: it acts, and the next key, from
// whichever side, counts as the sysop's. F10 does nothing there; the shell
// repaints the chat.
TEST_F(ChatTest, SysopKeysInsideTheSplitScreen) {
    BenchOnExec([](const std::string&, const std::string&) -> uint16_t { return 0; });
    TypeAt(100, "hi");
    KeyAt(200, keyF7);
    CallerAt(300, "x");
    CallerAt(400, "y");
    KeyAt(500, keyF10);
    KeyAt(600, keyAltD);
    TypeAt(700, "!");
    KeyAt(800, keyHome);
    Chat(900);
    EXPECT_EQ(DoorState.minutesAllowed, 65);
    EXPECT_TRUE(DoorState.statusHelp);
    EXPECT_EQ(during[10], dividerRow);
    EXPECT_EQ(Areas()[0].substr(0, 4), "hix!");
    EXPECT_EQ(Areas()[10].substr(0, 1), "y");
}

TEST_F(ChatTest, F9InsideAChatEndsTheDoor) {
    KeyAt(100, keyF9);
    EXPECT_EQ(BenchRun([] { ChatMode(); }), 0);
}

// ChatWordWrap on its own: what it rubs out and what it hands back.
TEST_F(ChatTest, WordWrapTakesTheUnfinishedWord) {
    struct Case { const char* name; std::string line; char ch; int rubs; bool lineEnd; std::string kept, rest; };
    const Case cases[] = {
        {"a blank only ends the row", "abc def", ' ', 0, false, "abc def", ""},
        {"no blank: a line end, the character alone", "abcdef", 'g', 0, true, "abcdef", "g"},
        {"the word after the last blank, and the blank", fullRow, '!', 6, false, Letters(73), "VWXYZ!"},
        {"a blank at the end", "abc ", 'x', 1, false, "abc", "x"},
        {"a blank at the start", " abc", 'x', 4, false, "", "abcx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallSetup setup;
        setup.ansi = false;
        StartCall(setup);
        Text line = TextFrom(c.line.c_str());
        Text rest = TextFrom("old");
        ChatWordWrap(line, rest, static_cast<uint8_t>(c.ch));
        std::string expected = c.lineEnd ? "\r\n" : "";
        for (int i = 0; i < c.rubs; ++i) expected += "\b \b";
        EXPECT_EQ(Sent(), expected);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(line.chars), line.length), c.kept);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(rest.chars), rest.length), c.rest);
    }
}

// ChatLineWrap at the right edge of the local screen.
TEST_F(ChatTest, LineWrapMovesTheWordAtColumn80) {
    struct Case { const char* name; std::string row; std::vector<std::string> rows; int column, line; };
    const Case cases[] = {
        {"before column 80 the character is written", "abc", {"abc!"}, 5, 1},
        {"the word after the last blank moves down", fullRow, {Letters(73), "VWXYZ!"}, 7, 2},
        {"no blank: the character lands in column 80", Letters(79), {Letters(79) + "!"}, 1, 2},
        {"a blank in cell 1 does not count", " " + Letters(78), {" " + Letters(78) + "!"}, 1, 2},
        // The word is empty: the blank and the line end follow at column 80,
        // where the console's wrap has already begun the next row.
        {"a blank in cell 79", Letters(78) + " ", {Letters(78), "", "!"}, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallSetup setup;
        setup.ansi = false;
        setup.remote = false;
        StartCall(setup);
        DoorWrite(TextFrom(c.row.c_str()));
        ChatLineWrap('!');
        std::vector<std::string> rows;
        for (size_t i = 0; i < c.rows.size(); ++i) rows.push_back(Row(static_cast<int>(i) + 1));
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(Row(static_cast<int>(c.rows.size()) + 1), "");
        EXPECT_EQ(Column(), c.column);
        EXPECT_EQ(Line(), c.line);
    }
}

class LineChatTest : public ChatTest {
protected:
    void SetUp() override {
        CallSetup setup;
        setup.ansi = false;
        StartCall(setup);
        DoorScreen();
    }
    // The line chat begins once the unanswered probe has waited 3 s.
    static constexpr uint64_t begins = 3200;
};

TEST_F(LineChatTest, BothSidesInOneStream) {
    TypeAt(begins, "hello\r");
    CallerAt(begins + 100, "hi\r\f");
    TypeAt(begins + 200, "x\b");
    std::string ending;
    At(begins + 1500, [&] { ending = Row(1) + "|" + Row(2) + "|" + Row(3); });
    KeyAt(begins + 1000, keyEsc);
    EXPECT_EQ(BenchRun([] { ChatMode(); }), -1);
    const uint64_t ended = Elapsed();

    std::string stream = Sent();
    const size_t chat = stream.find(lineChatStart);
    ASSERT_NE(chat, std::string::npos);
    stream = stream.substr(chat);
    const std::string expected = lineChatStart + "hello\r\n\r\n" + "hi\r\n\r\n\f" + "x\b" + lineChatEnd + "\f";
    EXPECT_EQ(stream.substr(0, expected.size()), expected);
    // The form feed cleared both screens; the end line stands during the pause.
    EXPECT_EQ(ending, "|Chat mode ended..........|") << "the backspace rubbed out the x";
    EXPECT_GE(ended, begins + 2000);
    EXPECT_EQ(Screen(), before);
}

TEST_F(LineChatTest, AWordReachingColumn80MovesToTheNextLine) {
    CallerAt(begins, fullRow + "!");
    std::vector<std::string> rows;
    At(begins + 500, [&] {
        for (int row = 5; row <= 6; ++row) rows.push_back(Row(row));
    });
    KeyAt(begins + 600, keyEsc);
    EXPECT_EQ(BenchRun([] { ChatMode(); }), -1);
    EXPECT_EQ(rows, (std::vector<std::string>{Letters(73), "VWXYZ!"}));
}

TEST_F(LineChatTest, ACarrierLossEndsTheDoorAtOnceWithoutAMessage) {
    CallerAt(begins, "bye");
    BenchAt(begins + 100, [] { BenchComCarrier(1, false); });
    EXPECT_EQ(BenchRun([] { ChatMode(); }), 0);
    EXPECT_LT(Elapsed(), begins + 200);
    const std::string stream = Sent();
    EXPECT_EQ(stream.substr(stream.size() - lineChatStart.size() - 3), lineChatStart + "bye");
}

TEST_F(LineChatTest, TheStatusAreaIsRefreshedEveryMinute) {
    std::vector<std::string> seen;
    for (uint64_t ms : {60500, 61500, 120500, 122500}) At(ms, [&seen] { seen.push_back(BenchRowText(24).substr(65, 14)); });
    KeyAt(123000, keyEsc);
    EXPECT_EQ(BenchRun([] { ChatMode(); }), -1);
    EXPECT_EQ(seen, (std::vector<std::string>{"Time On  :   0", "Time On  :   1", "Time On  :   1", "Time On  :   2"}));
}

}  // namespace
