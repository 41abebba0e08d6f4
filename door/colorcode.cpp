// The colour-code writer: texts carry their own colour changes as "^\" and two
// characters (background digit, foreground digit), "^\CL" clears the screen and
// "^\LF" ends the line. Everything the door shows passes through here, texts
// from outside (the board's name, the sponsor's name) included.
#include "door/door.h"
#include "runtime/runtime.h"

namespace {

const char hexDigitSet[] = "$0123456789ABCDEF";
const char hexDigits[] = "0123456789ABCDEF";
const char binaryDigitTable[] =
    "0000000100100011010001010110011110001001101010111100110111101111";

int PositionIn(const char* set, uint8_t ch) {
    for (int i = 0; set[i]; ++i)
        if (static_cast<uint8_t>(set[i]) == ch) return i;
    return -1;
}

}  // namespace

uint32_t BitsToValue(const Text& bits) {
    uint32_t sum = 0;
    uint32_t weight = 1;
    for (int i = bits.length - 1; i >= 0; --i) {
        if (bits.chars[i] == '1') sum += weight;   // unsigned: wraps by definition
        weight <<= 1;                              // the top bit falls off
    }
    return sum;
}

uint8_t HexValue(const Text& text) {
    Text bits{};
    for (uint8_t i = 0; i < text.length; ++i) {
        uint8_t ch = text.chars[i];
        if (PositionIn(hexDigitSet, ch) < 0) return 0;
        int v = PositionIn(hexDigits, ch);
        if (v < 0) {
            bits.Append("0000");                   // "$" stands for a zero digit
        } else {
            bits.Append(reinterpret_cast<const uint8_t*>(binaryDigitTable) + 4 * v, 4);
        }
    }
    return static_cast<uint8_t>(BitsToValue(bits) & 0xFF);
}

Text RepeatText(const Text& text, int16_t count) {
    Text out{};
    for (int16_t i = 0; i < count && out.length < 255; ++i) out.Append(text);
    return out;
}

void NewLine() { DoorWriteLn(""); }

void ColorWhite() { DoorSetColor(15, 0); }
void ColorLightRed() { DoorSetColor(12, 0); }
void ColorLightBlue() { DoorSetColor(9, 0); }
void ColorLightMagenta() { DoorSetColor(13, 0); }
void ColorLightGray() { DoorSetColor(7, 0); }
void ColorCyan() { DoorSetColor(3, 0); }
void ColorLightCyan() { DoorSetColor(11, 0); }

void ResetScreen() {
    DoorSetColor(15, 0);
    DoorClearScreen();
}

static uint8_t DigitValue(uint8_t ch) {
    Text digit = TextFromChar('$');
    digit.Append(ch);
    return HexValue(digit);
}

void WriteCoded(const Text& original) {
    Text text = original;              // the writer works on its own copy
    const int n = text.length;
    int i = 0;                         // 0-based: character i + 1 of the text
    while (i < n) {
        uint8_t ch = text.chars[i];
        if (ch == '^' && i + 1 < n && text.chars[i + 1] == '\\') {
            if (i + 3 >= n) {          // fewer than two characters after "\"
                DoorSetColor(7, 0);
                return;
            }
            uint8_t x = text.chars[i + 2];
            uint8_t y = text.chars[i + 3];
            if (x == 'C' && y == 'L') {
                DoorClearScreen();
            } else if (x == 'L' && y == 'F') {
                NewLine();
            } else {
                DoorSetColor(DigitValue(y), DigitValue(x));
            }
            i += 4;
        } else {
            DoorWrite(TextFromChar(ch));
            ++i;
        }
    }
}

void WriteCoded(const char* text) { WriteCoded(TextFrom(text)); }

void WriteCodedLn(const Text& text) {
    WriteCoded(text);
    NewLine();
}

void WriteCodedLn(const char* text) { WriteCodedLn(TextFrom(text)); }
