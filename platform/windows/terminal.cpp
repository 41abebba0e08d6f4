// The sysop's screen and keyboard in the Windows console: the PC's 80x25
// screen drawn into a screen buffer of the door's own (the sysop's buffer and
// the console's input mode are given back at the end, and for a program the
// door runs), CP437 glyphs as the console shows them (UTF-16), the PC's
// colour attributes as the console's, which are laid out alike; the sysop's
// keys from the console's key events as PC key codes, function keys
// included. Without a console (a board run as a service) there is no screen.
#include "platform/windows/windows.h"

#include <deque>
#include <vector>

#include "platform/hosted/cp437.h"
#include "platform/hosted/hosted.h"
#include "platform/hosted/keydecode.h"

namespace {

constexpr int columns = 80, rows = 25;
constexpr size_t keyQueueMax = 256;    // keys typed ahead of the BIOS buffer
constexpr int keysPerRefill = 8;       // about half the BIOS buffer

struct Console {
    HANDLE in = nullptr;
    HANDLE sysopScreen = nullptr;      // the buffer the console showed before
    HANDLE screen = nullptr;           // the door's buffer
    DWORD savedInputMode = 0;
    bool suspended = false;
    std::deque<uint16_t> keys;
};
Console con;

bool Open(HANDLE& in, HANDLE& out) {
    in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
    out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
    DWORD mode;
    if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode)) return true;
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    in = out = nullptr;
    return false;
}

// "" takes the console where there is one; "console" (or "tty", as on Linux)
// must have one; "none" shows no screen.
bool Judge(const std::string& setting, bool& wanted, bool& required, std::string& error) {
    wanted = setting != "none";
    required = setting == "console" || setting == "tty";
    if (setting.empty() || setting == "none" || required) return true;
    error = "not a known value: use console or none";
    return false;
}

// The keys the PC gives for the keys that type no character: plain, Shift,
// Ctrl, Alt.
struct ExtendedKey {
    WORD vk;
    uint16_t plain, shift, ctrl, alt;
};
const ExtendedKey extendedKeys[] = {
    {VK_F1, 0x3B00, 0x5400, 0x5E00, 0x6800},   {VK_F2, 0x3C00, 0x5500, 0x5F00, 0x6900},
    {VK_F3, 0x3D00, 0x5600, 0x6000, 0x6A00},   {VK_F4, 0x3E00, 0x5700, 0x6100, 0x6B00},
    {VK_F5, 0x3F00, 0x5800, 0x6200, 0x6C00},   {VK_F6, 0x4000, 0x5900, 0x6300, 0x6D00},
    {VK_F7, 0x4100, 0x5A00, 0x6400, 0x6E00},   {VK_F8, 0x4200, 0x5B00, 0x6500, 0x6F00},
    {VK_F9, 0x4300, 0x5C00, 0x6600, 0x7000},   {VK_F10, 0x4400, 0x5D00, 0x6700, 0x7100},
    {VK_F11, 0x8500, 0x8700, 0x8900, 0x8B00},  {VK_F12, 0x8600, 0x8800, 0x8A00, 0x8C00},
    {VK_HOME, 0x4700, 0x4700, 0x7700, 0x9700}, {VK_UP, 0x4800, 0x4800, 0x8D00, 0x9800},
    {VK_PRIOR, 0x4900, 0x4900, 0x8400, 0x9900}, {VK_LEFT, 0x4B00, 0x4B00, 0x7300, 0x9B00},
    {VK_RIGHT, 0x4D00, 0x4D00, 0x7400, 0x9D00}, {VK_END, 0x4F00, 0x4F00, 0x7500, 0x9F00},
    {VK_DOWN, 0x5000, 0x5000, 0x9100, 0xA000}, {VK_NEXT, 0x5100, 0x5100, 0x7600, 0xA100},
    {VK_INSERT, 0x5200, 0x5200, 0x9200, 0xA200}, {VK_DELETE, 0x5300, 0x5300, 0x9300, 0xA300},
};

}  // namespace

// The PC key code of a console key event (key down), 0 for none.
uint16_t ConsoleKeyToPc(const KEY_EVENT_RECORD& key) {
    DWORD state = key.dwControlKeyState;
    bool alt = state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED);
    bool ctrl = state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED);
    bool shift = state & SHIFT_PRESSED;
    wchar_t ch = key.uChar.UnicodeChar;
    for (const ExtendedKey& k : extendedKeys)
        if (k.vk == key.wVirtualKeyCode) return alt ? k.alt : ctrl ? k.ctrl : shift ? k.shift : k.plain;
    if (ch == 0) return 0;
    // Ctrl and Alt together with a character is AltGr typing it.
    if (alt && !ctrl && ch < 0x80) return KeyAltOf(uint8_t(ch));
    if (ch < 0x80) return KeyFromAscii(uint8_t(ch));
    int pc = Cp437FromUnicode(ch);
    return pc < 0 ? 0 : uint16_t(pc);
}

namespace {

void DeliverKeys() {
    if (!KeyboardEmpty()) return;
    for (int i = 0; i < keysPerRefill && !con.keys.empty(); ++i) {
        KeyboardPush(con.keys.front());
        con.keys.pop_front();
    }
}

void EnterDoorMode() {
    SetConsoleMode(con.in, ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
    SetConsoleActiveScreenBuffer(con.screen);
}

void LeaveDoorMode() {
    SetConsoleMode(con.in, con.savedInputMode);
    if (con.sysopScreen) SetConsoleActiveScreenBuffer(con.sysopScreen);
}

}  // namespace

bool TerminalCheck(const std::string& setting, bool, std::string& error) {
    bool wanted, required;
    if (!Judge(setting, wanted, required, error)) return false;
    if (!required || con.in) return true;
    HANDLE in, out;
    if (!Open(in, out)) {
        error = "there is no console (the program runs without one, as a service does)";
        return false;
    }
    CloseHandle(in);
    CloseHandle(out);
    return true;
}

bool TerminalOpen(const std::string& setting, bool stdioCaller, std::string& error) {
    if (con.in) return true;
    bool wanted, required;
    if (!TerminalCheck(setting, stdioCaller, error) || !Judge(setting, wanted, required, error)) return false;
    if (!wanted) return true;
    HANDLE in, out;
    if (!Open(in, out)) return true;   // no console: no screen
    HANDLE screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (screen == INVALID_HANDLE_VALUE) {
        CloseHandle(in);
        CloseHandle(out);
        if (!required) return true;
        error = "cannot make a screen buffer: " + WindowsErrorText(GetLastError());
        return false;
    }
    // At least the PC's 80x25; a bigger window keeps its size.
    CONSOLE_SCREEN_BUFFER_INFO info;
    COORD size = {columns, rows};
    if (GetConsoleScreenBufferInfo(out, &info)) {
        SHORT windowColumns = SHORT(info.srWindow.Right - info.srWindow.Left + 1);
        SHORT windowRows = SHORT(info.srWindow.Bottom - info.srWindow.Top + 1);
        if (windowColumns > size.X) size.X = windowColumns;
        if (windowRows > size.Y) size.Y = windowRows;
    }
    SetConsoleScreenBufferSize(screen, size);
    GetConsoleMode(in, &con.savedInputMode);
    con.in = in;
    con.sysopScreen = out;
    con.screen = screen;
    con.suspended = false;
    con.keys.clear();
    EnterDoorMode();
    return true;
}

bool TerminalShown() { return con.in != nullptr; }

HANDLE TerminalInputHandle() { return con.in && !con.suspended ? con.in : nullptr; }

void TerminalPump() {
    if (!con.in || con.suspended) return;
    DWORD waiting = 0;
    while (GetNumberOfConsoleInputEvents(con.in, &waiting) && waiting > 0) {
        INPUT_RECORD records[32];
        DWORD read = 0;
        if (!ReadConsoleInputW(con.in, records, 32, &read) || read == 0) break;
        for (DWORD i = 0; i < read; ++i) {
            if (records[i].EventType != KEY_EVENT || !records[i].Event.KeyEvent.bKeyDown) continue;
            uint16_t pc = ConsoleKeyToPc(records[i].Event.KeyEvent);
            for (WORD n = 0; pc && n < records[i].Event.KeyEvent.wRepeatCount && con.keys.size() < keyQueueMax; ++n)
                con.keys.push_back(pc);
        }
    }
    DeliverKeys();
}

bool TerminalPendingDeadline(uint64_t& clockMicros) {
    if (!con.in || con.suspended || con.keys.empty() || !KeyboardEmpty()) return false;
    clockMicros = ClockMicros();   // keys typed ahead can go now
    return true;
}

void TerminalRender() {
    if (!con.in || con.suspended) return;
    const uint8_t* memory = DisplayMemory();
    CHAR_INFO cells[columns * rows];
    for (int i = 0; i < columns * rows; ++i) {
        cells[i].Char.UnicodeChar = wchar_t(Cp437ToUnicode(memory[2 * i]));
        cells[i].Attributes = memory[2 * i + 1];
    }
    SMALL_RECT area = {0, 0, columns - 1, rows - 1};
    WriteConsoleOutputW(con.screen, cells, COORD{columns, rows}, COORD{0, 0}, &area);
    uint8_t column, row;
    bool visible;
    DisplayCursor(column, row, visible);
    CONSOLE_CURSOR_INFO cursor = {25, visible ? TRUE : FALSE};
    SetConsoleCursorInfo(con.screen, &cursor);
    if (visible) SetConsoleCursorPosition(con.screen, COORD{SHORT(column), SHORT(row)});
    if (DisplayTakeBells() > 0) MessageBeep(0xFFFFFFFF);
}

void TerminalSuspend() {
    if (!con.in || con.suspended) return;
    TerminalRender();
    LeaveDoorMode();
    con.suspended = true;
}

void TerminalResume() {
    if (!con.in || !con.suspended) return;
    con.suspended = false;
    FlushConsoleInputBuffer(con.in);
    EnterDoorMode();
    TerminalRender();
}

void TerminalClose() {
    if (!con.in) return;
    if (!con.suspended) TerminalRender();
    TerminalGiveBack(false);
}

// The door's own screen buffer leaves nothing behind in the sysop's: either
// way the sysop's buffer and input mode come back as they were.
void TerminalGiveBack(bool) {
    if (!con.in) return;
    LeaveDoorMode();
    CloseHandle(con.screen);
    CloseHandle(con.in);
    CloseHandle(con.sysopScreen);
    con = Console();
}

// The console is never a caller's line (a stdio caller is a board's pipe, and
// a console is refused as one): nothing to leave.
void TerminalLeaveCallersLine() {}

void TerminalEmergencyRestore() {
    if (!con.in) return;
    SetConsoleMode(con.in, con.savedInputMode);
    if (con.sysopScreen) SetConsoleActiveScreenBuffer(con.sysopScreen);
}
