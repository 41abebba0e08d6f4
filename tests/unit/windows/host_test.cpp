// The Windows host's own paths that Wine cannot show end to end: the console's
// control events (the console closed, log-off and shut-down need a desktop)
// and the console's key events as PC keys; and the DOS shell through COMSPEC.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/hosted/bench.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"
#include "platform/windows/windows.h"

namespace {

int exitsRun = 0;
std::string stopName;

void NoteExit() {
    ++exitsRun;
    Text name = StopSignalName();
    stopName.assign(reinterpret_cast<const char*>(name.chars), name.length);
}

TEST(ConsoleControl, EveryEventEndsTheProgramOnceInOrderWithCodeZero) {
    const struct { DWORD type; const char* name; bool handlerWaits; } cases[] = {
        {CTRL_C_EVENT, "CTRL_C_EVENT", false},
        {CTRL_BREAK_EVENT, "CTRL_BREAK_EVENT", false},
        {CTRL_CLOSE_EVENT, "CTRL_CLOSE_EVENT", true},
        {CTRL_LOGOFF_EVENT, "CTRL_LOGOFF_EVENT", true},
        {CTRL_SHUTDOWN_EVENT, "CTRL_SHUTDOWN_EVENT", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BenchPowerOn();
        exitsRun = 0;
        stopName.clear();
        static DWORD type;
        static bool waits;
        type = c.type;
        waits = c.handlerWaits;
        int code = BenchRun([] {
            AddExitProc(NoteExit);
            // As Windows calls it: on a thread of its own. The three that end
            // the session hold that thread until the process is gone.
            std::thread control([] { HostConsoleControl(type); });
            if (waits) control.detach();
            else control.join();
            for (;;) DelayMs(1000);
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(exitsRun, 1);
        EXPECT_EQ(stopName, c.name);
    }
}

// The DOS shell: %COMSPEC% (the bench's environment's) runs with the DOS
// program's tail in the current directory; a program that is not there is
// DOS's error 2 or 3.
TEST(DosShell, ComspecRunsWithTheTailInTheCurrentDirectory) {
    BenchOptions options;
    char system[MAX_PATH];
    GetSystemDirectoryA(system, MAX_PATH);
    options.env["COMSPEC"] = std::string(system) + "\\cmd.exe";
    BenchPowerOn(options);
    BenchWriteFile("WORK/keep.txt", "");
    ASSERT_EQ(DosChangeDir(TextFrom("C:\\WORK")), dosOk);
    EXPECT_EQ(DosExec(TextFrom(""), TextFrom("/C echo shell> marker.txt")), dosOk);
    EXPECT_EQ(BenchReadFile("WORK/marker.txt"), "shell\r\n");
    EXPECT_EQ(DosExec(TextFrom("C:\\WORK\\NOTHERE.EXE"), TextFrom("")), dosFileNotFound);
    EXPECT_EQ(DosExec(TextFrom("C:\\NODIR\\NOTHERE.EXE"), TextFrom("")), dosPathNotFound);
}

KEY_EVENT_RECORD Key(WORD vk, wchar_t ch, DWORD state = 0) {
    KEY_EVENT_RECORD key{};
    key.bKeyDown = TRUE;
    key.wRepeatCount = 1;
    key.wVirtualKeyCode = vk;
    key.uChar.UnicodeChar = ch;
    key.dwControlKeyState = state;
    return key;
}

TEST(ConsoleKeys, ThePcCodesOfTheConsolesKeys) {
    const struct { const char* name; KEY_EVENT_RECORD key; uint16_t pc; } cases[] = {
        {"F1", Key(VK_F1, 0), 0x3B00},
        {"Shift-F1", Key(VK_F1, 0, SHIFT_PRESSED), 0x5400},
        {"Ctrl-F10", Key(VK_F10, 0, LEFT_CTRL_PRESSED), 0x6700},
        {"Alt-F12", Key(VK_F12, 0, LEFT_ALT_PRESSED), 0x8C00},
        {"Up", Key(VK_UP, 0), 0x4800},
        {"Ctrl-Left", Key(VK_LEFT, 0, RIGHT_CTRL_PRESSED), 0x7300},
        {"Delete", Key(VK_DELETE, 0), 0x5300},
        {"a", Key('A', L'a'), 0x1E61},
        {"Enter", Key(VK_RETURN, L'\r'), 0x1C0D},
        {"Esc", Key(VK_ESCAPE, 0x1B), 0x011B},
        {"Ctrl-A", Key('A', 0x01, LEFT_CTRL_PRESSED), 0x1E01},
        {"Alt-D", Key('D', L'd', LEFT_ALT_PRESSED), 0x2000},
        {"AltGr-@ (Ctrl and Alt with its character)", Key('Q', L'@', LEFT_CTRL_PRESSED | RIGHT_ALT_PRESSED), 0x0340},
        {"e acute: its CP437 code", Key(0, L'\u00e9'), 0x0082},
        {"a character the PC has not", Key(0, L'\u20ac'), 0},
        {"Shift alone", Key(VK_SHIFT, 0, SHIFT_PRESSED), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConsoleKeyToPc(c.key), c.pc);
    }
}

}  // namespace
