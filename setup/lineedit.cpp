// The setup program's line editor: one line from the local keyboard, echoed at
// the cursor in the console's current colours. Backspace rubs out the last
// character, Ctrl-U and Ctrl-X the whole line; Enter or Ctrl-N ends it. Every
// key code is taken on its own, so the scan code that follows the 0 of a
// cursor or function key counts as a typed code (cursor up types "H").
#include "platform/console.h"
#include "setup/setup.h"

namespace {

enum : uint8_t {
    keyBackspace = 8,
    keyEnter = 13,
    keyCtrlN = 14,
    keyCtrlU = 21,
    keyCtrlX = 24,
    firstPrintable = 32,
    lastPrintable = 126,
};

// Backspace, blank, backspace: the last character on the screen is gone and
// the cursor stands where it was.
void RubOut() {
    ConWriteChar(keyBackspace);
    ConWriteChar(' ');
    ConWriteChar(keyBackspace);
}

}  // namespace

void EditLine(Text& answer, int16_t maxLength) {
    // The answer cannot take more than its capacity, whatever the caller asks.
    if (maxLength > Text::capacity) maxLength = Text::capacity;
    int16_t p = 1;   // where the next typed character goes; the length is p - 1
    uint8_t c;
    do {
        c = ConReadKey();
        if (c >= firstPrintable && c <= lastPrintable) {
            if (p <= maxLength) {
                answer.chars[p - 1] = c;
                ++p;
                ConWriteChar(c);
            }
        } else if (c == keyBackspace) {
            if (p > 1) {
                RubOut();
                --p;
            }
        } else if (c == keyCtrlU || c == keyCtrlX) {
            while (p != 1) {
                --p;
                RubOut();
            }
        }
        // Every other code, Enter and Ctrl-N included, writes nothing.
    } while (c != keyEnter && c != keyCtrlN);
    answer.length = static_cast<uint8_t>(p - 1);
    ConWriteLn("");
}
