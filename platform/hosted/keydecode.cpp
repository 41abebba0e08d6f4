// The sysop's keyboard decoder. Terminals send a key either as one byte
// (ASCII, control codes) or as an escape sequence: CSI (ESC [ parameters
// final), SS3 (ESC O final), or ESC followed by the key for Alt. xterm adds
// the modifiers as a second parameter (CSI 1;5C is Ctrl-Right), UTF-8
// carries the non-ASCII characters, which become their CP437 codes.
//
// Matching a waiting sequence has three answers: a key (complete), wait for
// more (a proper prefix of a table row, an unfinished CSI or UTF-8 sequence),
// or none of the table (an unknown CSI is dropped whole; ESC with another
// byte is Alt with it, or Esc when the PC has no such Alt key).
#include "platform/hosted/keydecode.h"

#include <string.h>

#include "platform/hosted/cp437.h"

const KeySeq keySeqs[] = {
    // xterm, tmux, VTE: F1-F4 as SS3, the rest in the vt220 numbering
    {"\x1bOP", 0x3B00, "F1 (xterm)"},
    {"\x1bOQ", 0x3C00, "F2 (xterm)"},
    {"\x1bOR", 0x3D00, "F3 (xterm)"},
    {"\x1bOS", 0x3E00, "F4 (xterm)"},
    {"\x1b[15~", 0x3F00, "F5"},
    {"\x1b[17~", 0x4000, "F6"},
    {"\x1b[18~", 0x4100, "F7"},
    {"\x1b[19~", 0x4200, "F8"},
    {"\x1b[20~", 0x4300, "F9"},
    {"\x1b[21~", 0x4400, "F10"},
    {"\x1b[23~", 0x8500, "F11"},
    {"\x1b[24~", 0x8600, "F12"},
    // vt220 and rxvt: F1-F4 numbered too
    {"\x1b[11~", 0x3B00, "F1 (vt, rxvt)"},
    {"\x1b[12~", 0x3C00, "F2 (vt, rxvt)"},
    {"\x1b[13~", 0x3D00, "F3 (vt, rxvt)"},
    {"\x1b[14~", 0x3E00, "F4 (vt, rxvt)"},
    // Linux console: F1-F5 after ESC [ [, shifted F1-F8 as F13-F20
    {"\x1b[[A", 0x3B00, "F1 (linux)"},
    {"\x1b[[B", 0x3C00, "F2 (linux)"},
    {"\x1b[[C", 0x3D00, "F3 (linux)"},
    {"\x1b[[D", 0x3E00, "F4 (linux)"},
    {"\x1b[[E", 0x3F00, "F5 (linux)"},
    {"\x1b[25~", 0x5400, "Shift-F1 (linux)"},
    {"\x1b[26~", 0x5500, "Shift-F2 (linux)"},
    {"\x1b[28~", 0x5600, "Shift-F3 (linux)"},
    {"\x1b[29~", 0x5700, "Shift-F4 (linux)"},
    {"\x1b[31~", 0x5800, "Shift-F5 (linux)"},
    {"\x1b[32~", 0x5900, "Shift-F6 (linux)"},
    {"\x1b[33~", 0x5A00, "Shift-F7 (linux)"},
    {"\x1b[34~", 0x5B00, "Shift-F8 (linux)"},
    // Cursor keys, normal and application mode
    {"\x1b[A", 0x4800, "Up"},
    {"\x1b[B", 0x5000, "Down"},
    {"\x1b[C", 0x4D00, "Right"},
    {"\x1b[D", 0x4B00, "Left"},
    {"\x1bOA", 0x4800, "Up (application)"},
    {"\x1bOB", 0x5000, "Down (application)"},
    {"\x1bOC", 0x4D00, "Right (application)"},
    {"\x1bOD", 0x4B00, "Left (application)"},
    // The editing keys
    {"\x1b[H", 0x4700, "Home (xterm)"},
    {"\x1bOH", 0x4700, "Home (xterm application)"},
    {"\x1b[1~", 0x4700, "Home (vt, linux, tmux)"},
    {"\x1b[7~", 0x4700, "Home (rxvt)"},
    {"\x1b[F", 0x4F00, "End (xterm)"},
    {"\x1bOF", 0x4F00, "End (xterm application)"},
    {"\x1b[4~", 0x4F00, "End (vt, linux, tmux)"},
    {"\x1b[8~", 0x4F00, "End (rxvt)"},
    {"\x1b[2~", 0x5200, "Insert"},
    {"\x1b[3~", 0x5300, "Delete"},
    {"\x1b[5~", 0x4900, "PgUp"},
    {"\x1b[6~", 0x5100, "PgDn"},
    {"\x1b[Z", 0x0F00, "Shift-Tab"},
};
const size_t keySeqCount = sizeof keySeqs / sizeof keySeqs[0];

namespace {

enum : uint8_t { esc = 0x1B };
enum : uint16_t { keyEsc = 0x011B };

// Scan codes of the US keyboard's keys, by the ASCII character they type.
// Control codes are Ctrl with a letter's key, except the four that have keys
// of their own (Backspace, Tab, Enter, Esc).
const uint8_t asciiScan[128] = {
    // NUL ^A    ^B    ^C    ^D    ^E    ^F    ^G    BS    Tab   ^J    ^K    ^L    CR    ^N    ^O
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x0E, 0x0F, 0x24, 0x25, 0x26, 0x1C, 0x31, 0x18,
    // ^P  ^Q    ^R    ^S    ^T    ^U    ^V    ^W    ^X    ^Y    ^Z    Esc   ^\    ^]    ^^    ^_
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x01, 0x2B, 0x1B, 0x07, 0x0C,
    // ' '  !     "     #     $     %     &     '     (     )     *     +     ,     -     .     /
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,
    // 0   1     2     3     4     5     6     7     8     9     :     ;     <     =     >     ?
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,
    // @   A     B     C     D     E     F     G     H     I     J     K     L     M     N     O
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    // P   Q     R     S     T     U     V     W     X     Y     Z     [     \     ]     ^     _
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,
    // `   a     b     c     d     e     f     g     h     i     j     k     l     m     n     o
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    // p   q     r     s     t     u     v     w     x     y     z     {     |     }     ~     DEL
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29, 0x0E,
};

// Alt with a key that is not a letter: the codes the PC gives for them.
const struct {
    uint8_t ch;
    uint16_t pcKey;
} altKeys[] = {
    {'1', 0x7800}, {'2', 0x7900}, {'3', 0x7A00}, {'4', 0x7B00}, {'5', 0x7C00},
    {'6', 0x7D00}, {'7', 0x7E00}, {'8', 0x7F00}, {'9', 0x8000}, {'0', 0x8100},
    {'-', 0x8200}, {'=', 0x8300}, {'[', 0x1A00}, {']', 0x1B00}, {';', 0x2700},
    {'\'', 0x2800}, {'`', 0x2900}, {'\\', 0x2B00}, {',', 0x3300}, {'.', 0x3400},
    {'/', 0x3500}, {' ', 0x3920}, {0x7F, 0x0E00}, {0x08, 0x0E00}, {0x0D, 0x1C00},
    {0x09, 0xA500},
};

// The PC codes of the extended keys with a modifier held, for xterm's
// CSI 1;m X and CSI n;m ~ forms. Alt wins over Ctrl, Ctrl over Shift, as in
// the BIOS. Shift with a grey cursor key gives the key itself.
const struct {
    uint16_t normal, shift, ctrl, alt;
} modifiedKeys[] = {
    {0x3B00, 0x5400, 0x5E00, 0x6800},  // F1
    {0x3C00, 0x5500, 0x5F00, 0x6900},  // F2
    {0x3D00, 0x5600, 0x6000, 0x6A00},  // F3
    {0x3E00, 0x5700, 0x6100, 0x6B00},  // F4
    {0x3F00, 0x5800, 0x6200, 0x6C00},  // F5
    {0x4000, 0x5900, 0x6300, 0x6D00},  // F6
    {0x4100, 0x5A00, 0x6400, 0x6E00},  // F7
    {0x4200, 0x5B00, 0x6500, 0x6F00},  // F8
    {0x4300, 0x5C00, 0x6600, 0x7000},  // F9
    {0x4400, 0x5D00, 0x6700, 0x7100},  // F10
    {0x8500, 0x8700, 0x8900, 0x8B00},  // F11
    {0x8600, 0x8800, 0x8A00, 0x8C00},  // F12
    {0x4800, 0x4800, 0x8D00, 0x9800},  // Up
    {0x5000, 0x5000, 0x9100, 0xA000},  // Down
    {0x4B00, 0x4B00, 0x7300, 0x9B00},  // Left
    {0x4D00, 0x4D00, 0x7400, 0x9D00},  // Right
    {0x4700, 0x4700, 0x7700, 0x9700},  // Home
    {0x4F00, 0x4F00, 0x7500, 0x9F00},  // End
    {0x4900, 0x4900, 0x8400, 0x9900},  // PgUp
    {0x5100, 0x5100, 0x7600, 0xA100},  // PgDn
    {0x5200, 0x5200, 0x9200, 0xA200},  // Insert
    {0x5300, 0x5300, 0x9300, 0xA300},  // Delete
};

// The outcome of matching the waiting bytes.
struct Match {
    enum Kind { wait, done } kind;
    size_t used;      // bytes consumed (done)
    uint16_t pcKey;   // 0: none (dropped)
};

Match Wait() { return {Match::wait, 0, 0}; }
Match Done(size_t used, uint16_t pcKey) { return {Match::done, used, pcKey}; }

bool IsParameter(uint8_t b) { return b >= 0x20 && b <= 0x3F; }   // parameter or intermediate
bool IsFinal(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// The table's key for exactly these bytes, 0 when no row has them.
uint16_t TableKey(const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < keySeqCount; ++i)
        if (strlen(keySeqs[i].bytes) == length && memcmp(keySeqs[i].bytes, bytes, length) == 0)
            return keySeqs[i].pcKey;
    return 0;
}

// xterm's modified keys: CSI 1;m X stands for the key of ESC [ X or ESC O X,
// CSI n;m ~ for the key of ESC [ n ~; m - 1 holds Shift (1), Alt (2), Ctrl (4).
uint16_t ModifiedKey(const uint8_t* seq, size_t length) {
    uint16_t params[2] = {0, 0};
    int count = 0;
    bool digits = false;
    for (size_t i = 2; i + 1 < length; ++i) {
        uint8_t b = seq[i];
        if (b >= '0' && b <= '9') {
            if (count >= 2) return 0;
            params[count] = uint16_t(params[count] * 10u + (b - '0'));
            if (params[count] > 999) return 0;
            digits = true;
        } else if (b == ';') {
            if (++count >= 2) return 0;
        } else {
            return 0;
        }
    }
    if (count != 1 || !digits || params[1] < 2) return 0;
    uint8_t final = seq[length - 1];
    uint16_t base = 0;
    if (final == '~') {
        char text[8];
        int n = 0;
        text[n++] = char(esc);
        text[n++] = '[';
        if (params[0] >= 100) text[n++] = char('0' + params[0] / 100);
        if (params[0] >= 10) text[n++] = char('0' + params[0] / 10 % 10);
        text[n++] = char('0' + params[0] % 10);
        text[n++] = '~';
        base = TableKey(reinterpret_cast<const uint8_t*>(text), size_t(n));
    } else if (params[0] == 1) {
        const uint8_t csi[3] = {esc, '[', final};
        const uint8_t ss3[3] = {esc, 'O', final};
        base = TableKey(csi, 3);
        if (!base) base = TableKey(ss3, 3);
    }
    if (!base) return 0;
    unsigned modifiers = params[1] - 1u;
    for (const auto& row : modifiedKeys) {
        if (row.normal != base) continue;
        if (modifiers & 2) return row.alt;
        if (modifiers & 4) return row.ctrl;
        if (modifiers & 1) return row.shift;
        return row.normal;
    }
    return 0;
}

// A UTF-8 sequence at the front: its CP437 code (80h-FFh only: a code below
// 80h is a control glyph or ASCII, which the PC types with its own keys).
Match MatchUtf8(const uint8_t* b, size_t length, bool force) {
    size_t need;
    uint32_t cp;
    if (b[0] >= 0xC2 && b[0] <= 0xDF) {
        need = 2;
        cp = b[0] & 0x1Fu;
    } else if (b[0] >= 0xE0 && b[0] <= 0xEF) {
        need = 3;
        cp = b[0] & 0x0Fu;
    } else if (b[0] >= 0xF0 && b[0] <= 0xF4) {
        need = 4;
        cp = b[0] & 0x07u;
    } else {
        return Done(1, 0);   // a continuation byte or an invalid lead
    }
    for (size_t i = 1; i < need && i < length; ++i) {
        if ((b[i] & 0xC0) != 0x80) return Done(i, 0);   // broken: the new byte starts afresh
        cp = (cp << 6) | (b[i] & 0x3Fu);
    }
    if (length < need) return force ? Done(length, 0) : Wait();
    static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return Done(need, 0);
    int ch = Cp437FromUnicode(cp);
    return Done(need, ch >= 0x80 ? uint16_t(ch) : 0);
}

// What the bytes at the front of the waiting ones are. force: no more bytes
// will come in time, so nothing may wait.
Match MatchFront(const uint8_t* b, size_t length, bool force) {
    if (b[0] != esc) {
        if (b[0] < 0x80) return Done(1, KeyFromAscii(b[0]));
        return MatchUtf8(b, length, force);
    }
    if (length == 1) return force ? Done(1, keyEsc) : Wait();

    // The table: an exact row, or the start of a longer one.
    bool longer = false;
    size_t bestLength = 0;
    uint16_t bestKey = 0;
    for (size_t i = 0; i < keySeqCount; ++i) {
        size_t rowLength = strlen(keySeqs[i].bytes);
        if (rowLength > length) {
            if (memcmp(keySeqs[i].bytes, b, length) == 0) longer = true;
        } else if (rowLength > bestLength && memcmp(keySeqs[i].bytes, b, rowLength) == 0) {
            bestLength = rowLength;
            bestKey = keySeqs[i].pcKey;
        }
    }
    if (longer && !force) return Wait();
    if (bestLength) return Done(bestLength, bestKey);

    // The escape syntax: CSI and SS3 sequences name keys or nothing.
    if (b[1] == '[' || b[1] == 'O') {
        if (b[1] == '[' && length > 2 && b[2] == '[') {   // Linux console F-key form
            if (length < 4) return force ? Done(length, 0) : Wait();
            return Done(4, 0);
        }
        size_t i = 2;
        while (i < length && IsParameter(b[i])) ++i;
        if (i == length) {
            if (!force) return Wait();
            return length == 2 ? Done(2, KeyAltOf(b[1])) : Done(length, 0);
        }
        if (IsFinal(b[i])) return Done(i + 1, ModifiedKey(b, i + 1));
        // A byte that cannot be in the sequence: what came before it was Alt
        // with a key, or a broken sequence.
        return i == 2 ? Done(2, KeyAltOf(b[1])) : Done(i, 0);
    }

    uint16_t alt = KeyAltOf(b[1]);
    if (alt) return Done(2, alt);
    return Done(1, keyEsc);   // Esc; the next byte is a key of its own
}

}  // namespace

uint16_t KeyFromAscii(uint8_t ch) {
    if (ch >= 0x80) return 0;
    if (ch == 0x7F) return 0x0E08;   // the Backspace key, as most terminals send it
    return uint16_t(asciiScan[ch] << 8 | ch);
}

uint16_t KeyAltOf(uint8_t ch) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) return uint16_t(asciiScan[ch] << 8);
    for (const auto& row : altKeys)
        if (row.ch == ch) return row.pcKey;
    return 0;
}

void KeyDecoder::Decode(bool force, std::vector<uint16_t>& keys) {
    while (length_ > 0) {
        Match m = MatchFront(pending_, length_, force);
        if (m.kind == Match::wait) return;
        if (m.pcKey) keys.push_back(m.pcKey);
        memmove(pending_, pending_ + m.used, length_ - m.used);
        length_ -= m.used;
    }
}

void KeyDecoder::Feed(const uint8_t* bytes, size_t count, uint64_t now, std::vector<uint16_t>& keys) {
    Expire(now, keys);
    for (size_t i = 0; i < count; ++i) {
        uint8_t b = bytes[i];
        if (discarding_) {
            // The rest of an over-long control sequence, up to its final byte.
            if (IsParameter(b)) continue;
            discarding_ = false;
            if (IsFinal(b)) continue;
        }
        if (length_ == capacity) {
            // Only an unfinished control sequence grows this long: drop it,
            // and what remains of it.
            length_ = 0;
            discarding_ = true;
            if (IsParameter(b)) continue;
            discarding_ = false;
            if (IsFinal(b)) continue;
        }
        pending_[length_++] = b;
        Decode(false, keys);
    }
    if (length_ > 0) deadline_ = now + escapeMicros;
}

void KeyDecoder::Expire(uint64_t now, std::vector<uint16_t>& keys) {
    if (length_ == 0 || now < deadline_) return;
    discarding_ = false;
    Decode(true, keys);
}

bool KeyDecoder::Deadline(uint64_t& clockMicros) const {
    if (length_ == 0) return false;
    clockMicros = deadline_;
    return true;
}

void KeyDecoder::Reset() {
    length_ = 0;
    deadline_ = 0;
    discarding_ = false;
}
