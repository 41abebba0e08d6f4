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

// Only a file on a disk is opened: a device's name in any directory (Windows
// opens NUL, CON and COM1 wherever they are named) and a directory are access
// denied at once; a name in use is taken for DosCreateNew, in any letter case.
TEST(DosFilesOnWindows, OnlyDiskFilesAndCreateNewTakesANameOnce) {
    BenchPowerOn();
    BenchWriteFile("DATA/keep.txt", "kept");
    uint16_t handle = 0;
    for (const char* path : {"C:\\NUL", "C:\\DATA\\NUL", "C:\\DATA\\CON", "C:\\DATA\\COM1.TXT", "C:\\DATA"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(DosCreate(TextFrom(path), handle), dosAccessDenied);
        EXPECT_NE(DosCreateNew(TextFrom(path), handle), dosOk);
        EXPECT_NE(DosOpen(TextFrom(path), openRead, handle), dosOk);
    }
    EXPECT_EQ(DosCreateNew(TextFrom("C:\\DATA\\KEEP.TXT"), handle), dosFileExists);
    EXPECT_EQ(BenchReadFile("DATA/keep.txt"), "kept");
    ASSERT_EQ(DosCreateNew(TextFrom("C:\\DATA\\NEW.TMP"), handle), dosOk);
    uint16_t done = 0;
    EXPECT_EQ(DosWrite(handle, "new", 3, done), dosOk);
    EXPECT_EQ(DosClose(handle), dosOk);
    uint16_t second = 0;
    EXPECT_EQ(DosCreateNew(TextFrom("C:\\DATA\\new.tmp"), second), dosFileExists);
    EXPECT_EQ(DosCreateNew(TextFrom("C:\\NODIR\\NEW.TMP"), second), dosPathNotFound);
    EXPECT_EQ(BenchReadFile("DATA/NEW.TMP"), "new");
}

// The log's file: a regular file is appended to; a device, a directory and a
// named pipe whose server reads nothing are refused at once, not waited on.
TEST(LogFileOnWindows, OnlyARegularFileAndNeverAWait) {
    BenchPowerOn();
    const std::wstring pipeName = L"\\\\.\\pipe\\velmora-test-" + std::to_wstring(GetCurrentProcessId());
    HANDLE server = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    for (const std::string& path : {BenchHostPath("NUL"), BenchHostPath(""), Utf8FromWide(pipeName)}) {
        SCOPED_TRACE(path);
        std::string reason;
        EXPECT_EQ(HostLogOpen(path, reason), noHostLog);
        EXPECT_EQ(reason, "not a regular file");
    }
    CloseHandle(server);
    std::string reason;
    const std::string path = BenchHostPath("door.log");
    for (const char* line : {"one\n", "two\n"}) {
        HostLog log = HostLogOpen(path, reason);
        ASSERT_NE(log, noHostLog) << reason;
        HostLogWrite(log, line);
        HostLogClose(log);
    }
    EXPECT_EQ(BenchReadFile("door.log"), "one\ntwo\n");
    EXPECT_EQ(HostPathBeside(BenchHostPath("VELMORA.CFG"), "velmora.log"), BenchHostPath("velmora.log"));
}

// A board's handle: one it did not let the door inherit is not open; a disk
// file is no caller's line.
TEST(HandedOverLines, InheritanceAndADiskFile) {
    BenchPowerOn();
    BenchWriteFile("line.txt", "");
    HANDLE file = CreateFileW(WideFromUtf8(BenchHostPath("line.txt")).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const int32_t number = int32_t(reinterpret_cast<intptr_t>(file));
    SetHandleInformation(file, HANDLE_FLAG_INHERIT, 0);
    EXPECT_FALSE(HostHandleInherited(number));
    SetHandleInformation(file, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    EXPECT_TRUE(HostHandleInherited(number));
    ConnectionPlan plan;
    std::string error;
    EXPECT_FALSE(CheckConnection("fd:" + std::to_string(number), plan, error));
    EXPECT_EQ(error, "handle " + std::to_string(number) + " is a regular file, not a caller's line");
    CloseHandle(file);
    EXPECT_FALSE(HostHandleInherited(number));
}
