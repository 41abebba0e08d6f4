// The sysop's status area on screen rows 24-25 (the caller's data, or the
// function-key help), the minutes-on clock it shows (on the time of day in
// seconds that the key wait and chat count with too), the hidden cursor while
// it is drawn (BIOS 10h/03h and 01h), and whole-rectangle copies between text
// video memory and screen images, with the CGA snow check on 3DAh/3D8h.
//
// The status items are written as cells straight into their rows, each cut at
// the end of its field: whatever a name or a number holds, nothing reaches
// past column 80, no control byte acts, and the two-row window never scrolls
// (the console would scroll it on writing the last cell of row 25).
#include "platform/console.h"
#include "platform/machine.h"
#include "runtime/runtime.h"

PROGRAM_DATA uint8_t shellScreen[4000];
PROGRAM_DATA uint8_t chatScreen[4000];
PROGRAM_DATA uint8_t chatLineBuffer[640];

namespace {

PROGRAM_DATA uint16_t savedCursorShape = 0xFFFF;   // 0xFFFF: not read yet

enum : int16_t {
    screenColumns = 80,
    screenRows = 25,
    doorWindowBottom = 23,
    statusTop = 24,
    statusBottom = 25,
    rowBytes = 160,
};

const int32_t secondsPerDay = 86400;
const uint8_t statusAttr = 0x70;         // black on light grey
const uint16_t hiddenCursorShape = 0x2000;

// CGA: status register bit 3 is vertical retrace; 25h in the mode-control
// register keeps 80x25 text with blink and turns the display off.
const uint16_t cgaStatusPort = 0x3DA;
const uint16_t cgaModeControlPort = 0x3D8;
const uint8_t cgaVerticalRetrace = 0x08;
const uint8_t cgaDisplayOff = 0x25;
// A retrace comes every 16.7 ms, far fewer polls than this on any ISA bus;
// the bound only keeps an adapter without the register from hanging the door.
const uint16_t retracePollLimit = 30000;

// Columns of the normal view. A number takes at least 3 columns and at most
// 4: the field runs to column 80.
const int16_t nameColumn = 2, nameLastColumn = 65;        // the time items start at 66
const int16_t timeColumn = 66;
const int16_t numberMinWidth = 3, numberFieldWidth = 4;
const int16_t securityColumn = 2;
const int16_t helpHintColumn = 33;
const int16_t speedCentre = 55;

bool RectValid(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    return x1 >= 1 && y1 >= 1 && x2 <= screenColumns && y2 <= screenRows && x1 <= x2 && y1 <= y2;
}

uint16_t CellOffset(int16_t column, int16_t row) {
    return static_cast<uint16_t>((row - 1) * rowBytes + (column - 1) * 2);
}

void SnowOff() {
    if (!ConCheckSnow()) return;
    for (uint16_t i = 0; i < retracePollLimit && !(PortIn(cgaStatusPort) & cgaVerticalRetrace); ++i) {}
    PortOut(cgaModeControlPort, cgaDisplayOff);
}

void SnowOn() {
    if (!ConCheckSnow()) return;
    PortOut(cgaModeControlPort, PeekByte(biosDataSegment, biosModeControlOffset));
}

// One status item at a screen position, in the console's attribute, cut at
// lastColumn. Its bytes are cells: control bytes show as their glyphs.
void StatusText(int16_t column, int16_t row, const Text& text, int16_t lastColumn) {
    if (column < 1 || column > lastColumn) return;
    uint8_t cells[screenColumns * 2];
    int16_t count = 0;
    while (count < text.length && column + count <= lastColumn) {
        cells[count * 2] = text.chars[count];
        cells[count * 2 + 1] = DoorState.textAttr;
        ++count;
    }
    if (count > 0) RestoreScreenRect(column, row, static_cast<int16_t>(column + count - 1), row, cells);
}

void StatusText(int16_t column, int16_t row, const char* text, int16_t lastColumn) {
    StatusText(column, row, TextFrom(text), lastColumn);
}

// A minutes figure for the right-hand field: right-aligned in 3 columns, a
// fourth when the number needs it, blank to column 80 so that no digit of a
// longer figure stays behind. A figure that needs five columns shows as the
// nearest one that fits (9999, -999).
Text MinutesField(int32_t minutes) {
    if (minutes > 9999) minutes = 9999;
    if (minutes < -999) minutes = -999;
    Text t = TextFromNumberWidth(minutes, numberMinWidth);
    while (t.length < numberFieldWidth) t.Append(' ');
    return t;
}

void DrawNormalView() {
    // The name and its blank run up to the time items; a longer name shows
    // its first 64 characters, as the time items would cover the rest.
    Text name = DoorState.userName;
    name.Append(' ');
    StatusText(nameColumn, statusTop, name, nameLastColumn);

    int16_t minutesOn = MinutesOn();
    StatusText(timeColumn, statusTop, TextFrom("Time On  : ") + MinutesField(minutesOn), screenColumns);

    StatusText(securityColumn, statusBottom,
               TextFrom("Security Level: ") + TextFromNumber(DoorState.securityLevel), helpHintColumn - 1);
    StatusText(helpHintColumn, statusBottom, "[HOME] For Help", screenColumns);

    Text speed = TextFrom("(LOCAL)");
    if (DoorState.baudRate != 0) speed = TextFrom("(") + TextFromNumber(DoorState.baudRate) + ")";
    StatusText(static_cast<int16_t>(speedCentre - speed.length / 2), statusBottom, speed, timeColumn - 1);

    int32_t left = int32_t(DoorState.minutesAllowed) - minutesOn;
    StatusText(timeColumn, statusBottom, TextFrom("Time Left :") + MinutesField(left), screenColumns);
}

void DrawHelpView() {
    StatusText(2, statusTop, "[F6] Take 5 Minutes", screenColumns);
    StatusText(30, statusTop, "[ALT]+[D] Drop To DOS", screenColumns);
    StatusText(65, statusTop, "[F9] Quit Door", screenColumns);
    StatusText(2, statusBottom, "[F7] Give 5 Minutes", screenColumns);
    StatusText(30, statusBottom, "[F10] Chat Mode", screenColumns);
}

void ReadCursorShapeOnce() {
    if (savedCursorShape == 0xFFFF) savedCursorShape = BiosGetCursorShape();
}

}  // namespace

void DrawStatusLine(bool clearFirst) {
    HideCursor();
    uint8_t column = ConWhereX();
    uint8_t row = ConWhereY();
    uint8_t attr = DoorState.textAttr;

    ConWindow(1, statusTop, screenColumns, statusBottom);
    DoorState.textAttr = statusAttr;
    if (clearFirst) ConClrScr();
    if (DoorState.statusHelp) DrawHelpView();
    else DrawNormalView();

    ConWindow(1, 1, screenColumns, doorWindowBottom);
    ConGotoXY(column, row);
    DoorState.textAttr = attr;
    ShowCursor();
}

int32_t SecondsOfDay() {
    uint8_t hour, minute, second, hundredths;
    DosGetTime(hour, minute, second, hundredths);
    return int32_t(hour) * 3600 + int32_t(minute) * 60 + second;
}

int32_t SecondsSince(int32_t reference) {
    const int32_t now = SecondsOfDay();
    return now >= reference ? now - reference : now + secondsPerDay - reference;
}

int16_t MinutesOn() {
    const int32_t start = int32_t(DoorState.startHour) * 3600 + int32_t(DoorState.startMinute) * 60 +
                          DoorState.startSecond;
    return static_cast<int16_t>(static_cast<uint16_t>(SecondsSince(start) / 60));
}

void HideCursor() {
    ReadCursorShapeOnce();
    BiosSetCursorShape(hiddenCursorShape);
}

void ShowCursor() {
    ReadCursorShapeOnce();
    BiosSetCursorShape(savedCursorShape);
}

void SaveScreenRect(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t* buffer) {
    if (!RectValid(x1, y1, x2, y2)) return;
    uint16_t bytes = static_cast<uint16_t>((x2 - x1 + 1) * 2);
    SnowOff();
    for (int16_t row = y1; row <= y2; ++row) {
        CopyFromMemory(DoorState.videoSegment, CellOffset(x1, row), buffer, bytes);
        buffer += bytes;
    }
    SnowOn();
}

void RestoreScreenRect(int16_t x1, int16_t y1, int16_t x2, int16_t y2, const uint8_t* buffer) {
    if (!RectValid(x1, y1, x2, y2)) return;
    uint16_t bytes = static_cast<uint16_t>((x2 - x1 + 1) * 2);
    SnowOff();
    for (int16_t row = y1; row <= y2; ++row) {
        CopyToMemory(DoorState.videoSegment, CellOffset(x1, row), buffer, bytes);
        buffer += bytes;
    }
    SnowOn();
}

void RepaintScreen(const uint8_t* image, int16_t column, int16_t row, int16_t foreground,
                   int16_t background) {
    DoorSetColor(foreground, background);
    DoorClearScreen();
    uint8_t lastAttribute = 0;
    for (int16_t y = 1; y <= doorWindowBottom; ++y) {
        // Row 23 stops short of its end, so that neither end wraps at the
        // window's bottom and scrolls.
        int16_t lastColumn = y == doorWindowBottom ? screenColumns - 2 : screenColumns;
        for (int16_t x = 1; x <= lastColumn; ++x) {
            const uint8_t* cell = image + CellOffset(x, y);
            if (DoorState.ansiEnabled && cell[1] != lastAttribute) {
                lastAttribute = cell[1];
                DoorWrite(AnsiColorSequence(lastAttribute));
            }
            DoorWrite(TextFromChar(cell[0]));
        }
    }
    DoorSetColor(foreground, background);
    DoorWrite(" \b");
    DoorGotoXY(column, row);
}
