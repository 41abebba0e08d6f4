// The local ANSI interpreter: every character of local output passes here, one
// at a time. It acts on a small set of CSI sequences (CUU/CUD/CUF/CUB "A"-"D",
// CUP "H"/"F", ED "2J", EL "K", SGR "m", save/restore "s"/"u") and hands all
// else to the console, which writes cells of video memory in the window.
//
// The collected sequence is the state, by its length (a global, so a sequence
// cut between two writes continues with the next one):
//
//   state       length  ESC            "["          digit        ";"          other
//   Idle        0       -> Escape      show         show         show         act / show (a)
//   Escape      1       ESC glyph (b)  -> Bracket   ESC+ch, Idle ESC+ch, Idle ESC+ch as glyphs, Idle
//   Bracket     2       drop, Idle     drop, Idle   -> Params    drop, Idle   final (c) or drop, Idle
//   Parameters  3..255  final, Idle    final, Idle  collect (d)  collect (d)  final, Idle
//
//   (a) NUL nothing; BS and DEL rub out left of the cursor; HT to the next tab
//       stop; FF clears the window; everything else goes to the console.
//   (b) shown as its glyph, and the state stays: the second ESC may start one.
//   (c) "s" "u" "K" "H" "F" "A" "B" "C" "D" act; any other byte is swallowed.
//   (d) appended while the buffer has room; once it holds 255 characters the
//       further digits and ";" are lost and the state stays Parameters.
//
// A final byte of Parameters is swallowed whether or not it names an action.
// Cursor targets are computed in 32 bits from the window-relative position;
// a target outside the window leaves the cursor where it is.
#include "platform/console.h"
#include "platform/machine.h"
#include "runtime/runtime.h"

namespace {

enum : uint8_t {
    nulChar = 0,
    backspaceChar = 8,
    tabChar = 9,
    formFeedChar = 12,
    escChar = 27,
    deleteChar = 127,
    tabWidth = 8,
};

enum AnsiState : uint8_t { asIdle, asEscape, asBracket, asParameters };

PROGRAM_DATA Text ansiSequence = {};
PROGRAM_DATA int16_t savedRow = 1;
PROGRAM_DATA int16_t savedColumn = 1;

// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white)
// to the PC's colour numbers.
const uint8_t ansiToPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

AnsiState State() {
    switch (ansiSequence.length) {
    case 0: return asIdle;
    case 1: return asEscape;
    case 2: return asBracket;
    default: return asParameters;
    }
}

// Move to a window-relative target; a target outside the window is ignored.
void MoveTo(int32_t column, int32_t row) {
    int32_t width = int32_t(ConWindowRight()) - ConWindowLeft() + 1;
    int32_t height = int32_t(ConWindowBottom()) - ConWindowTop() + 1;
    if (column < 1 || row < 1 || column > width || row > height) return;
    ConGotoXY(static_cast<int16_t>(column), static_cast<int16_t>(row));
}

void MoveBy(int32_t columns, int32_t rows) {
    MoveTo(int32_t(ConWhereX()) + columns, int32_t(ConWhereY()) + rows);
}

void RubOut() {
    if (ConWhereX() == 1) return;
    ConWriteChar(backspaceChar);
    ConWriteChar(' ');
    ConWriteChar(backspaceChar);
}

// Spaces up to the next tab stop (columns 9, 17, ...); a wrap to column 1 of
// the next row also ends it, so a window of any width stops.
void Tab() {
    do {
        ConWriteChar(' ');
    } while ((ConWhereX() - 1) % tabWidth != 0);
}

void SetColour(uint16_t n) {
    uint8_t& attr = DoorState.textAttr;
    if (n == 0) {
        attr = 0x07;
    } else if (n == 1) {
        attr = static_cast<uint8_t>(attr | 0x08);
    } else if (n == 5) {
        attr = static_cast<uint8_t>(attr | 0x80);
    } else if (n >= 30 && n <= 37) {
        attr = static_cast<uint8_t>((attr & 0xF8) | ansiToPcColour[n - 30]);
    } else if (n >= 40 && n <= 47) {
        attr = static_cast<uint8_t>((attr & 0x8F) | (ansiToPcColour[n - 40] << 4));
    }
}

// The parameters of a sequence with its final byte: "5;10H", "1;;5m".
void ActOnFinal(Text& p) {
    uint8_t final = p.Last();
    switch (final) {
    case 'H':
    case 'F': {
        uint16_t row = TakeNumber(p);
        if (p.At(0) != ';') {
            MoveTo(1, row);
        } else {
            p.Delete(0, 1);
            if (IsDigit(p.At(0))) {
                uint16_t column = TakeNumber(p);
                MoveTo(column, row);
            }
        }
        break;
    }
    case 'A': MoveBy(0, -int32_t(TakeNumber(p))); break;
    case 'B': MoveBy(0, TakeNumber(p)); break;
    case 'C': MoveBy(TakeNumber(p), 0); break;
    case 'D': MoveBy(-int32_t(TakeNumber(p)), 0); break;
    case 'J':
        if (TakeNumber(p) == 2) ConClrScr();
        break;
    case 'm':
        // Each round removes a ";", so the loop ends with the text.
        for (;;) {
            SetColour(TakeNumber(p));
            if (p.At(0) != ';') break;
            p.Delete(0, 1);
        }
        break;
    default:
        break;
    }
}

void IdleByte(uint8_t ch) {
    switch (ch) {
    case escChar: ansiSequence.Assign(TextFromChar(escChar)); break;
    case nulChar: break;
    case backspaceChar:
    case deleteChar: RubOut(); break;
    case tabChar: Tab(); break;
    case formFeedChar: ConClrScr(); break;
    default: ConWriteChar(ch); break;
    }
}

void EscapeByte(uint8_t ch) {
    switch (ch) {
    case '[':
        ansiSequence.Append(ch);
        break;
    case escChar:
        ConWriteChar(escChar);
        break;
    default:
        ConWriteChar(escChar);
        ConWriteChar(ch);
        ansiSequence.Clear();
        break;
    }
}

void BracketByte(uint8_t ch) {
    if (IsDigit(ch)) {
        ansiSequence.Append(ch);
        return;
    }
    switch (ch) {
    case 's':
        savedRow = ConWhereY();
        savedColumn = ConWhereX();
        break;
    case 'u': MoveTo(savedColumn, savedRow); break;
    case 'K': ConClrEol(); break;
    case 'H':
    case 'F': MoveTo(1, 1); break;
    case 'A': MoveBy(0, -1); break;
    case 'B': MoveBy(0, 1); break;
    case 'C': MoveBy(1, 0); break;
    case 'D': MoveBy(-1, 0); break;
    default: break;            // not ours: dropped, and ch is swallowed
    }
    ansiSequence.Clear();
}

void ParametersByte(uint8_t ch) {
    if (IsDigit(ch) || ch == ';') {
        // Full: the byte is lost and the sequence goes on collecting nothing.
        if (ansiSequence.length < Text::capacity) ansiSequence.Append(ch);
        return;
    }
    Text p = ansiSequence;
    p.Delete(0, 2);
    p.Append(ch);              // at most 253 parameters + ch: always room
    ansiSequence.Clear();
    ActOnFinal(p);
}

}  // namespace

void AnsiInterpret(uint8_t ch) {
    switch (State()) {
    case asIdle: IdleByte(ch); break;
    case asEscape: EscapeByte(ch); break;
    case asBracket: BracketByte(ch); break;
    case asParameters: ParametersByte(ch); break;
    }
}

bool IsDigit(uint8_t ch) { return ch >= '0' && ch <= '9'; }

uint16_t TakeNumber(Text& text) {
    uint16_t n = 0;
    uint8_t count = 0;
    while (count < text.length && IsDigit(text.chars[count])) {
        n = static_cast<uint16_t>(n * 10u + (text.chars[count] - '0'));
        ++count;
    }
    text.Delete(0, count);
    return n;
}
