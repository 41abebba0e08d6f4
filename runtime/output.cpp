// Console output to both ends: every text goes through the local ANSI
// interpreter and, in a remote call (baudRate not 0), character by character
// to the serial driver. Colour and cursor travel as one ANSI sequence (SGR
// "m", CUP "H", ED "2J") given to both ends, and only when the caller has ANSI.
#include "platform/console.h"
#include "platform/machine.h"
#include "runtime/runtime.h"

namespace {

enum : uint8_t { formFeedChar = 12, escChar = 27 };

// PC colour number (bits 0-2 of an attribute) to its ANSI colour digit.
const char pcToAnsiDigit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

bool Remote() { return DoorState.baudRate != 0; }

// The attribute of a colour pair: fg in bits 0-3, bg 0-15 in bits 4-7 (8-15
// being blink with background 0-7). Only the low four bits of each count.
uint8_t AttrOf(int16_t foreground, int16_t background) {
    return static_cast<uint8_t>(((background & 0x0F) << 4) | (foreground & 0x0F));
}

}  // namespace

Text AnsiColorSequence(uint8_t attr) {
    Text t = TextFromChar(escChar);
    t.Append("[0");
    if (attr & 0x80) t.Append(";5");
    if (attr & 0x08) t.Append(";1");
    t.Append(";3");
    t.Append(static_cast<uint8_t>(pcToAnsiDigit[attr & 0x07]));
    t.Append(";4");
    t.Append(static_cast<uint8_t>(pcToAnsiDigit[(attr >> 4) & 0x07]));
    t.Append('m');
    return t;
}

void RemoteWrite(const Text& text) {
    for (uint8_t i = 0; i < text.length; ++i) ComSendChar(text.chars[i]);
}

void LocalWrite(const Text& text) {
    for (uint8_t i = 0; i < text.length; ++i) AnsiInterpret(text.chars[i]);
}

void LocalSetColor(int16_t foreground, int16_t background) {
    LocalWrite(AnsiColorSequence(AttrOf(foreground, background)));
}

void DoorWrite(const Text& text) {
    LocalWrite(text);
    if (Remote()) RemoteWrite(text);
}

void DoorWrite(const char* text) { DoorWrite(TextFrom(text)); }

void DoorWriteLn(const Text& text) {
    DoorWrite(text);
    // The colour in force now, including what the text itself set.
    uint8_t remembered = DoorState.textAttr;
    DoorSetColor(7, 0);
    Text lineEnd = TextFrom("\r\n");
    LocalWrite(lineEnd);
    if (Remote()) RemoteWrite(lineEnd);
    DoorSetColor(remembered & 0x0F, remembered >> 4);
}

void DoorWriteLn(const char* text) { DoorWriteLn(TextFrom(text)); }

void DoorSetColor(int16_t foreground, int16_t background) {
    if (!DoorState.ansiEnabled) return;
    LocalSetColor(foreground, background);
    if (Remote()) RemoteWrite(AnsiColorSequence(AttrOf(foreground, background)));
}

int16_t CurrentForeground() { return DoorState.textAttr & 0x0F; }

int16_t CurrentBackground() { return DoorState.textAttr >> 4; }

void DoorClearScreen() {
    if (DoorState.ansiEnabled) {
        Text clear = TextFromChar(escChar);
        clear.Append("[2J");
        DoorWrite(clear);
    } else {
        DoorWrite(TextFromChar(formFeedChar));
    }
    DrawStatusLine(false);
}

void DoorGotoXY(int16_t x, int16_t y) {
    if (!DoorState.ansiEnabled) return;
    Text t = TextFromChar(escChar);
    t.Append('[');
    t.Append(TextFromNumber(y));
    t.Append(';');
    t.Append(TextFromNumber(x));
    t.Append('H');
    DoorWrite(t);
}
