// Chat between the sysop at the local keyboard and the caller. The split
// screen gives the sysop rows 1-10 and the caller rows 12-21, each with its own
// cursor, colour, word wrap and scrolling, the two halves divided by a titled
// line on row 11; the line chat, for terminals without cursor control, writes
// both sides into one stream with word wrap at the right edge.
#include "platform/console.h"
#include "platform/machine.h"
#include "runtime/runtime.h"

namespace {

enum : int16_t { sysopColour = 15, callerColour = 11 };

// One side of the split screen: its cursor, and the row after which its area
// scrolls (ChatScrollArea) and the row it goes on at then.
struct ChatSide {
    int16_t colour;
    int16_t row, column;
    int16_t lastRow, continueRow;
};

PROGRAM_DATA ChatSide sysopSide;
PROGRAM_DATA ChatSide callerSide;
PROGRAM_DATA ChatSide* lastSide;
PROGRAM_DATA int32_t refreshReference;

void WriteChar(uint8_t ch) { DoorWrite(TextFromChar(ch)); }

// The side's next row, scrolling its area when the row passes the area.
void NewLineFor(ChatSide& side) {
    side.row = static_cast<int16_t>(side.row + 1);
    side.column = 1;
    if (side.row > side.lastRow) {
        ChatScrollArea(side.colour);
        side.row = side.continueRow;
    }
    DoorGotoXY(side.column, side.row);
}

// One key of one side; true when the chat ends.
bool SplitKey(ChatSide& side, uint8_t key) {
    const bool isSysop = &side == &sysopSide;
    if (key == 12 || (isSysop && key == 0)) return false;
    if (lastSide != &side) {
        lastSide = &side;
        DoorSetColor(side.colour, 0);
        DoorGotoXY(side.column, side.row);
    }
    if (isSysop && key == 27) return true;
    if (key == 13 || (key == ' ' && side.column == 79)) {
        NewLineFor(side);
    } else if (key == 8) {
        if (side.column != 1) {
            DoorWrite("\b \b");
            side.column = static_cast<int16_t>(side.column - 1);
        }
    } else if (side.column != 80) {
        WriteChar(key);
        side.column = static_cast<int16_t>(side.column + 1);
    } else {
        // The row is full (79 characters): the unfinished word moves down.
        SaveScreenRect(1, side.row, 80, side.row, chatLineBuffer);
        Text line{};
        for (int i = 0; i < 79; ++i) line.Append(chatLineBuffer[i * 2]);
        Text rest{};
        ChatWordWrap(line, rest, key);
        NewLineFor(side);
        DoorWrite(rest);
        side.column = static_cast<int16_t>(rest.length + 1);
    }
    return false;
}

void SplitScreenChat() {
    DoorWrite(TextFromChar(12));
    DoorGotoXY(1, 11);
    DoorSetColor(14, 0);
    for (int i = 0; i < 80; ++i) WriteChar(205);
    DoorGotoXY(33, 11);
    DoorWrite("[");
    DoorSetColor(10, 0);
    DoorWrite(" Chat Mode ");
    DoorSetColor(14, 0);
    DoorWrite("]");
    DoorGotoXY(1, 1);
    DoorSetColor(15, 0);
    sysopSide = ChatSide{sysopColour, 1, 1, 10, 5};
    callerSide = ChatSide{callerColour, 12, 1, 21, 16};
    lastSide = &sysopSide;

    for (;;) {
        if (ConKeyPressed()) {
            if (SplitKey(sysopSide, DoorReadKey())) return;
        } else if (DoorState.baudRate != 0 && ComCharReady()) {
            SplitKey(callerSide, DoorReadKey());
        }
    }
}

void LineChatKey(uint8_t key) {
    if (key == 13) {
        DoorWriteLn("");
        DoorWriteLn("");
    } else if (key == ' ' || key == 8) {
        WriteChar(key);
    } else {
        ChatLineWrap(key);
    }
}

void LineChat() {
    DoorWriteLn("");
    DoorWriteLn("Chat mode entered..........");
    DoorWriteLn("");
    for (;;) {
        if (DoorState.baudRate != 0 && !ComCarrier()) {
            CallLogEnding(ceCarrierLost);
            ExitProgram(0);
        }
        if (SecondsSince(refreshReference) > 60) {
            DrawStatusLine(false);
            refreshReference = SecondsOfDay();
        }
        if (ConKeyPressed()) {
            uint8_t key = SysopKey();
            if (key == 27) break;
            if (key != 0) LineChatKey(key);
        }
        if (DoorState.baudRate != 0 && ComCharReady()) {
            LineChatKey(static_cast<uint8_t>(ComReadChar() & 0xFF));
        }
    }
    DoorWriteLn("");
    DoorWriteLn("Chat mode ended..........");
    ConDelay(1000);
}

}  // namespace

void ChatWordWrap(Text& line, Text& rest, uint8_t ch) {
    rest.Clear();
    if (ch == ' ') return;             // a blank only ends the row
    int blank = line.FindLast(' ');
    if (blank < 0) {
        DoorWriteLn("");
        rest.Append(ch);
        return;
    }
    // The word after the blank, and the blank itself, are rubbed out.
    int count = line.length - blank;
    for (int i = 0; i < count; ++i) DoorWrite("\b \b");
    for (int i = blank + 1; i < line.length; ++i) rest.Append(line.chars[i]);
    rest.Append(ch);
    line.Truncate(static_cast<uint8_t>(blank));
}

void ChatScrollArea(int16_t side) {
    const bool sysop = side == sysopColour;
    const int16_t top = sysop ? 1 : 12;
    const int16_t firstKept = sysop ? 7 : 18;
    SaveScreenRect(1, firstKept, 80, static_cast<int16_t>(firstKept + 3), chatLineBuffer);
    DoorGotoXY(1, top);
    for (int i = 0; i < 10; ++i) DoorWriteLn("\x1b[K");
    DoorGotoXY(1, top);
    DoorSetColor(sysop ? sysopColour : callerColour, 0);
    for (int i = 0; i < 320; ++i) WriteChar(chatLineBuffer[i * 2]);
}

void ChatLineWrap(uint8_t ch) {
    if (ConWhereX() != 80) {
        WriteChar(ch);
        return;
    }
    uint8_t cells[158];
    const int16_t row = static_cast<int16_t>(ConWhereY() + ConWindowTop() - 1);
    SaveScreenRect(1, row, 79, row, cells);
    int blank = 0;                     // 1-based cell; a blank in cell 1 does not count
    for (int cell = 79; cell >= 2; --cell) {
        if (cells[(cell - 1) * 2] == ' ') {
            blank = cell;
            break;
        }
    }
    if (blank == 0) {
        WriteChar(ch);
        return;
    }
    const int count = 79 - blank;
    for (int i = 0; i < count; ++i) DoorWrite("\b \b");
    DoorWriteLn(" ");
    for (int cell = blank + 1; cell <= 79; ++cell) WriteChar(cells[(cell - 1) * 2]);
    WriteChar(ch);
}

void ChatMode() {
    DoorState.inChat = true;
    refreshReference = SecondsOfDay();
    const int16_t column = ConWhereX();
    const int16_t row = ConWhereY();
    const int16_t foreground = CurrentForeground();
    const int16_t background = CurrentBackground();
    SaveScreenRect(1, 1, 80, 25, chatScreen);
    if (DoorState.ansiEnabled) {
        SplitScreenChat();
    } else if (ProbeAnsi()) {
        // The terminal answered like an ANSI terminal although the drop file
        // said otherwise: the split screen needs cursor control, so ANSI output
        // is on for the chat and off again for the repaint. The colour the
        // chat left at both ends goes back to the door's first: without ANSI
        // the repaint could not put it back.
        DoorState.ansiEnabled = true;
        SplitScreenChat();
        DoorSetColor(foreground, background);
        DoorState.ansiEnabled = false;
    } else {
        LineChat();
    }
    DoorState.inChat = false;
    RepaintScreen(chatScreen, column, row, foreground, background);
}
