// screendemo: draws CP437 box characters, the 16 colours, blink and the
// control-code glyphs straight into video memory, puts the cursor at column
// 21, row 16, and shows every key it reads as its PC code (scan code and
// character in hex) on rows 11-12. 'b' sounds the bell, 'q' ends the
// program; "screendemo scroll N" first writes N numbered lines through the
// console window of rows 14-23, which scrolls.
#include "platform/console.h"
#include "platform/machine.h"

namespace {

const uint16_t video = colourVideoSegment;

void Cell(int column, int row, uint8_t ch, uint8_t attr) {   // 0-based
    PokeWord(video, uint16_t((row * 80 + column) * 2), uint16_t(attr << 8 | ch));
}

void Put(int column, int row, const char* text, uint8_t attr) {
    for (int i = 0; text[i] && column + i < 80; ++i) Cell(column + i, row, uint8_t(text[i]), attr);
}

void Hex(int column, int row, uint16_t value, uint8_t attr) {
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 4; ++i) Cell(column + i, row, uint8_t(digits[(value >> (12 - 4 * i)) & 15]), attr);
}

void DrawBox(int left, int top, int right, int bottom, uint8_t attr) {
    Cell(left, top, 0xC9, attr);
    Cell(right, top, 0xBB, attr);
    Cell(left, bottom, 0xC8, attr);
    Cell(right, bottom, 0xBC, attr);
    for (int c = left + 1; c < right; ++c) {
        Cell(c, top, 0xCD, attr);
        Cell(c, bottom, 0xCD, attr);
    }
    for (int r = top + 1; r < bottom; ++r) {
        Cell(left, r, 0xBA, attr);
        Cell(right, r, 0xBA, attr);
        for (int c = left + 1; c < right; ++c) Cell(c, r, ' ', attr);
    }
}

void DrawScreen() {
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) Cell(c, r, ' ', 0x07);
    DrawBox(1, 0, 44, 8, 0x1E);
    Put(3, 1, "Screen demo", 0x1F);
    for (int i = 0; i < 16; ++i) Cell(3 + 2 * i, 2, 0xDB, uint8_t(i));        // the 16 foregrounds
    for (int i = 0; i < 8; ++i) Cell(3 + 2 * i, 3, 'o', uint8_t(i << 4 | (15 - i)));  // the 8 backgrounds
    Cell(20, 3, 'B', 0x8E);                                                     // blink
    Cell(22, 3, 'K', 0xCF);
    const uint8_t lines[] = {0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9, 0xC3, 0xB4, 0xC2, 0xC1, 0xC5,
                             0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF, 0xDD, 0xDE, 0xFE};
    for (int i = 0; i < int(sizeof lines); ++i) Cell(3 + i, 4, lines[i], 0x1A);
    for (int i = 1; i < 32; ++i) Cell(2 + i, 5, uint8_t(i), 0x1B);             // control-code glyphs
    Cell(34, 5, 0x7F, 0x1B);
    const uint8_t high[] = {0x80, 0x81, 0x82, 0x84, 0x94, 0x9A, 0x9C, 0xA4, 0xA8, 0xAB, 0xE0, 0xE1, 0xE3, 0xEA, 0xF1, 0xF8, 0xFB, 0xFD};
    for (int i = 0; i < int(sizeof high); ++i) Cell(3 + i, 6, high[i], 0x1C);
    Put(3, 7, "F-keys, Alt-D: see below", 0x1E);
    Put(0, 10, "Last key:", 0x07);
    Put(0, 11, "Keys:", 0x07);
}

}  // namespace

void ProgramMain() {
    DrawScreen();
    if (ParamCount() >= 2 && ParamStr(1).Is("scroll")) {
        Text count = ParamStr(2);
        int n = 0;
        for (uint8_t i = 0; i < count.Length(); ++i) n = n * 10 + (count.At(i) - '0');
        ConWindow(1, 14, 80, 23);
        ConSetAttr(0x07);
        for (int i = 1; i <= n; ++i) {
            ConSetAttr(uint8_t(i % 2 ? 0x07 : 0x0E));
            ConWrite("line ");
            char digits[8];
            int d = 0;
            for (int v = i; v > 0; v /= 10) digits[d++] = char('0' + v % 10);
            while (d > 0) ConWriteChar(uint8_t(digits[--d]));
            ConWriteLn(" of the scrolling window, some text to fill it up");
        }
        ConWindow(1, 1, 80, 25);
    }
    BiosSetCursorShape(0x0607);
    BiosSetCursorPos(20, 15);
    int logged = 0;
    for (;;) {
        uint16_t key = BiosReadKey();
        Hex(10, 10, key, 0x0F);
        if (logged < 26) {
            Hex(6 + (logged % 13) * 5, 11 + logged / 13, key, 0x0A);
            ++logged;
        }
        if ((key & 0xFF) == 'b') SpeakerBell();
        if ((key & 0xFF) == 'q') break;
    }
}
