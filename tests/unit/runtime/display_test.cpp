// Text file display on the bench: the lines as both ends get them, the page
// prompt after every 24 lines with its answers from either side, the prompt
// erased or left standing, its colour, long lines and empty files, and the
// names that show nothing.
#include <string>
#include <vector>

#include "door_call_fixture.h"

namespace {

const std::string prompt = "<S>top, <N>onstop, <ENTER> to continue";

std::string Erase() {
    std::string s;
    for (int i = 0; i < 38; ++i) s += "\b \b";
    return s;
}

std::string LineText(int n) { return "Line " + std::to_string(n); }

// A file of lines "Line 1" ... "Line n", each with CR LF.
std::string LinesFile(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += LineText(i) + "\r\n";
    return s;
}

class DisplayTest : public DoorCallTest {
protected:
    void SetUp() override {
        CallSetup setup;
        setup.ansi = false;
        StartCall(setup);
    }

    // Display the file with the given contents; -1 when it returned.
    int Show(const std::string& contents, bool paged = true) {
        BenchWriteFile("SHOW.TXT", contents);
        return BenchRun([paged] { DisplayTextFile(TextFrom("show.txt"), paged); });
    }
};

// What the caller receives, step by step: a number of lines from the file,
// the prompt, or its erasure.
enum : int { showPrompt = -1, erasePrompt = -2 };

std::string Expected(const std::vector<int>& steps) {
    std::string s;
    int line = 0;
    for (int step : steps) {
        if (step == showPrompt) s += prompt;
        else if (step == erasePrompt) s += Erase();
        else
            for (int i = 0; i < step; ++i) s += LineText(++line) + "\r\n";
    }
    return s;
}

struct Answer {
    bool caller;       // typed by the caller, else at the local keyboard
    uint16_t key;
};

struct PageCase {
    const char* name;
    int lines;
    std::vector<Answer> answers;    // one a second, from 1 s on
    std::vector<int> steps;
};

const Answer enter = {false, keyEnter};

const PageCase pageCases[] = {
    {"exactly 24 lines: the prompt follows the last", 24, {enter}, {24, showPrompt, erasePrompt}},
    {"exactly 24 lines, N", 24, {{false, 'N'}}, {24, showPrompt, erasePrompt}},
    {"50 lines with Enter at each prompt", 50, {enter, enter}, {24, showPrompt, erasePrompt, 24, showPrompt,
                                                                erasePrompt, 2}},
    {"a lower-case n: no more prompts", 100, {{false, 'n'}}, {24, showPrompt, erasePrompt, 76}},
    {"a lower-case s stops, the prompt stays", 50, {{false, 's'}}, {24, showPrompt}},
    {"S at the second prompt", 60, {enter, {false, 'S'}}, {24, showPrompt, erasePrompt, 24, showPrompt}},
    {"other keys are ignored", 30, {{false, 'x'}, {true, 10}, {false, ' '}, {false, 27}, {true, 'y'}, enter},
     {24, showPrompt, erasePrompt, 6}},
    {"the caller answers too", 60, {{true, '\r'}, {true, 'n'}}, {24, showPrompt, erasePrompt, 24, showPrompt,
                                                                 erasePrompt, 12}},
    {"23 lines: no prompt", 23, {}, {23}},
};

TEST_F(DisplayTest, ThePagePromptAndItsAnswers) {
    for (const PageCase& c : pageCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        uint64_t ms = 1000;
        for (const Answer& a : c.answers) {
            if (a.caller) CallerAt(ms, std::string(1, static_cast<char>(a.key)));
            else KeyAt(ms, a.key);
            ms += 1000;
        }
        EXPECT_EQ(Show(LinesFile(c.lines)), -1);
        EXPECT_EQ(Sent(), Expected(c.steps));
        EXPECT_FALSE(ComCharReady()) << "every answer was taken";
        EXPECT_FALSE(ConKeyPressed()) << "every answer was taken";
        EXPECT_GE(Elapsed(), ms - 1000) << "the display waited for the last answer";
        // The local screen ends as the caller's: the last line written, or
        // the prompt that stayed.
        if (c.steps.back() == showPrompt) {
            EXPECT_EQ(Row(23), prompt);
        } else {
            EXPECT_EQ(Row(22), LineText(c.lines));
            EXPECT_EQ(Row(23), "");
        }
    }
}

TEST_F(DisplayTest, WithoutPagingThereIsNoPrompt) {
    EXPECT_EQ(Show(LinesFile(50), false), -1);
    EXPECT_EQ(Sent(), Expected({50}));
}

TEST_F(DisplayTest, LinesAsTheFileHasThem) {
    struct Case { const char* name; std::string contents, sent; };
    const Case cases[] = {
        {"an empty file writes one empty line", "", "\r\n"},
        {"a line of 300 characters is cut at 255", std::string(300, 'A') + "\r\nnext\r\n",
         std::string(255, 'A') + "\r\nnext\r\n"},
        {"no line end after the last line", "one\ntwo", "one\r\ntwo\r\n"},
        {"ANSI in the file passes unchanged", "\x1b[1;31mred\x1b[0m\r\n", "\x1b[1;31mred\x1b[0m\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        EXPECT_EQ(Show(c.contents), -1);
        EXPECT_EQ(Sent(), c.sent);
    }
    EXPECT_EQ(Row(1), "red") << "and acts on the local screen";
    EXPECT_EQ(BenchCellAttr(1, 1), 0x0C);
}

TEST_F(DisplayTest, NoNameOrNoFileShowsNothingAndWaitsForNothing) {
    DoorWrite("before");
    Sent();
    const std::vector<std::string> screen = Screen();
    for (const char* name : {"", "MISSING.TXT", "NODIR\\X.TXT", "BAD\"NAME"}) {
        SCOPED_TRACE(name);
        const uint64_t now = BenchNowMs();
        EXPECT_EQ(BenchRun([name] { DisplayTextFile(TextFrom(name), true); }), -1);
        EXPECT_EQ(BenchNowMs(), now);
        EXPECT_EQ(Sent(), "");
        EXPECT_EQ(Screen(), screen);
    }
}

// With ANSI the prompt is white on black and the colour of the text comes
// back after it; without, it is written in the current colour.
TEST_F(DisplayTest, ThePromptsColour) {
    struct Case { bool ansi; uint8_t textAttr, promptAttr; std::string sent; };
    const Case cases[] = {
        {true, 0x1A, 0x0F, Sgr(0x0F) + prompt + Sgr(0x1A)},
        {false, 0x1E, 0x1E, prompt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ansi);
        CallSetup setup;
        setup.ansi = c.ansi;
        StartCall(setup);
        DoorState.textAttr = c.textAttr;
        BenchWriteFile("SHOW.TXT", LinesFile(24));
        std::string sent;
        uint8_t attr = 0;
        At(1000, [&] {
            sent = BenchComTake(1);
            attr = BenchCellAttr(1, 23);
        });
        KeyAt(2000, keyEnter);
        EXPECT_EQ(BenchRun([] { DisplayTextFile(TextFrom("SHOW.TXT"), true); }), -1);
        ASSERT_GE(sent.size(), c.sent.size());
        EXPECT_EQ(sent.substr(sent.size() - c.sent.size()), c.sent);
        EXPECT_EQ(attr, c.promptAttr);
        EXPECT_EQ(DoorState.textAttr, c.textAttr);
        EXPECT_EQ(Row(23), "") << "erased";
    }
}

// The prompt waits through DoorReadKey: the sysop's keys work there.
TEST_F(DisplayTest, SysopKeysWorkAtThePrompt) {
    KeyAt(1000, keyF7);
    KeyAt(2000, keyEnter);
    EXPECT_EQ(Show(LinesFile(30)), -1);
    EXPECT_EQ(DoorState.minutesAllowed, 65);
    EXPECT_EQ(Sent(), Expected({24, showPrompt, erasePrompt, 6}));
}

}  // namespace
