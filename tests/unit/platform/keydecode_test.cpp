// The sysop's key decoder: the key table row by row, whole and one byte at a
// time with the clock held, the escape-time expiry, and what is not a key.
#include "platform/hosted/keydecode.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

using Keys = std::vector<uint16_t>;
constexpr uint64_t t0 = 5000000;   // any clock time; held unless a test moves it

Keys Feed(KeyDecoder& d, const std::string& bytes, uint64_t now = t0) {
    Keys keys;
    d.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now, keys);
    return keys;
}

Keys FeedBytewise(KeyDecoder& d, const std::string& bytes, uint64_t now = t0) {
    Keys keys;
    for (char c : bytes) {
        uint8_t b = uint8_t(c);
        d.Feed(&b, 1, now, keys);
    }
    return keys;
}

Keys ExpireAt(KeyDecoder& d, uint64_t now) {
    Keys keys;
    d.Expire(now, keys);
    return keys;
}

std::string Printable(const std::string& bytes) {
    std::string s;
    for (unsigned char c : bytes) {
        if (c == 0x1B) s += "ESC";
        else if (c < 0x20 || c >= 0x7F) s += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
        else s += char(c);
    }
    return s;
}

TEST(KeyDecode, EveryTableRowWholeAndByteByByte) {
    ASSERT_GT(keySeqCount, 40u);
    for (size_t i = 0; i < keySeqCount; ++i) {
        const KeySeq& row = keySeqs[i];
        SCOPED_TRACE(row.name);
        std::string bytes = row.bytes;

        KeyDecoder whole;
        EXPECT_EQ(Feed(whole, bytes), Keys{row.pcKey});
        uint64_t deadline;
        EXPECT_FALSE(whole.Deadline(deadline));

        KeyDecoder split;
        for (size_t n = 0; n + 1 < bytes.size(); ++n) {
            uint8_t b = uint8_t(bytes[n]);
            Keys keys;
            split.Feed(&b, 1, t0, keys);
            EXPECT_TRUE(keys.empty()) << "after " << n + 1 << " bytes";
            ASSERT_TRUE(split.Deadline(deadline)) << "after " << n + 1 << " bytes";
            EXPECT_EQ(deadline, t0 + KeyDecoder::escapeMicros);
        }
        uint8_t last = uint8_t(bytes.back());
        Keys keys;
        split.Feed(&last, 1, t0, keys);
        EXPECT_EQ(keys, Keys{row.pcKey});
        EXPECT_FALSE(split.Deadline(deadline));
    }
}

TEST(KeyDecode, TableRowsAreDistinctAndNoneIsThePrefixOfAnother) {
    for (size_t i = 0; i < keySeqCount; ++i) {
        EXPECT_EQ(keySeqs[i].bytes[0], '\x1b') << keySeqs[i].name;
        EXPECT_NE(keySeqs[i].pcKey, 0) << keySeqs[i].name;
        for (size_t j = 0; j < keySeqCount; ++j) {
            if (i == j) continue;
            size_t n = strlen(keySeqs[i].bytes);
            EXPECT_FALSE(strncmp(keySeqs[i].bytes, keySeqs[j].bytes, n) == 0)
                << keySeqs[i].name << " starts " << keySeqs[j].name;
        }
    }
}

TEST(KeyDecode, SingleBytesAreKeysWithTheirScanCodes) {
    struct Case { uint8_t in; uint16_t pcKey; };
    const Case cases[] = {
        {'a', 0x1E61}, {'A', 0x1E41}, {'z', 0x2C7A}, {'M', 0x324D}, {'1', 0x0231}, {'0', 0x0B30},
        {'!', 0x0221}, {'@', 0x0340}, {' ', 0x3920}, {'~', 0x297E}, {'/', 0x352F}, {'?', 0x353F},
        {'[', 0x1A5B}, {'{', 0x1A7B}, {'"', 0x2822}, {'\\', 0x2B5C}, {'=', 0x0D3D}, {'+', 0x0D2B},
        {0x0D, 0x1C0D},   // Enter
        {0x7F, 0x0E08},   // Backspace as most terminals send it
        {0x08, 0x0E08},   // ... and as the others do
        {0x09, 0x0F09},   // Tab
        {0x01, 0x1E01},   // Ctrl-A
        {0x03, 0x2E03},   // Ctrl-C
        {0x1A, 0x2C1A},   // Ctrl-Z
        {0x0A, 0x240A},   // Ctrl-J
        {0x00, 0x0300},   // Ctrl-@
        {0x1C, 0x2B1C},   // Ctrl-Backslash
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.in));
        KeyDecoder d;
        EXPECT_EQ(Feed(d, std::string(1, char(c.in))), Keys{c.pcKey});
    }
    // Every printable character is a key with a scan code.
    for (int ch = 0x20; ch < 0x7F; ++ch) {
        EXPECT_EQ(KeyFromAscii(uint8_t(ch)) & 0xFF, ch);
        EXPECT_NE(KeyFromAscii(uint8_t(ch)) >> 8, 0) << char(ch);
    }
}

TEST(KeyDecode, AltWithAKeyIsZeroThenItsScanCode) {
    struct Case { const char* in; Keys keys; };
    const Case cases[] = {
        {"\x1b" "d", {0x2000}},            // Alt-D: the DOS shell
        {"\x1b" "D", {0x2000}},
        {"\x1b" "a", {0x1E00}},
        {"\x1b" "x", {0x2D00}},
        {"\x1b" "1", {0x7800}},
        {"\x1b" "0", {0x8100}},
        {"\x1b" "=", {0x8300}},
        {"\x1b\x7f", {0x0E00}},           // Alt-Backspace
        {"\x1b\r", {0x1C00}},             // Alt-Enter
        {"\x1b\x1b", {0x011B}},           // Esc, and an Esc that waits
        {"\x1b\x01", {0x011B, 0x1E01}},   // no Ctrl-Alt-A on the PC: Esc, Ctrl-A
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Printable(c.in));
        KeyDecoder whole, split;
        EXPECT_EQ(Feed(whole, c.in), c.keys);
        EXPECT_EQ(FeedBytewise(split, c.in), c.keys);
    }
}

TEST(KeyDecode, APartialSequenceGoesAsWhatItIsWhenItsTimeIsUp) {
    struct Case { const char* in; Keys keys; };
    const Case cases[] = {
        {"\x1b", {0x011B}},         // a lone ESC is the Esc key
        {"\x1b[", {0x1A00}},        // Alt-[
        {"\x1bO", {0x1800}},        // Alt-O
        {"\x1b[1", {}},             // a sequence cut short names no key
        {"\x1b[1;5", {}},
        {"\x1b[[", {}},
        {"\xc3", {}},               // half a UTF-8 character
        {"\xe2\x95", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Printable(c.in));
        KeyDecoder d;
        EXPECT_TRUE(Feed(d, c.in).empty());
        uint64_t deadline;
        ASSERT_TRUE(d.Deadline(deadline));
        EXPECT_EQ(deadline, t0 + KeyDecoder::escapeMicros);
        EXPECT_TRUE(ExpireAt(d, deadline - 1).empty());
        EXPECT_TRUE(d.Deadline(deadline));
        EXPECT_EQ(ExpireAt(d, deadline), c.keys);
        EXPECT_FALSE(d.Deadline(deadline));
        // The decoder starts afresh after it.
        EXPECT_EQ(Feed(d, "q", deadline + 1), Keys{0x1071});
    }
}

TEST(KeyDecode, EscThenALetterIsAltOnlyWithinTheEscapeTime) {
    KeyDecoder d;
    EXPECT_TRUE(Feed(d, "\x1b", t0).empty());
    EXPECT_EQ(Feed(d, "d", t0 + KeyDecoder::escapeMicros - 1), Keys{0x2000});

    KeyDecoder late;
    EXPECT_TRUE(Feed(late, "\x1b", t0).empty());
    EXPECT_EQ(Feed(late, "d", t0 + KeyDecoder::escapeMicros), (Keys{0x011B, 0x2064}));

    // Each byte of a slow sequence gives it the escape time anew.
    KeyDecoder slow;
    uint64_t t = t0;
    for (char c : std::string("\x1b[17")) {
        EXPECT_TRUE(Feed(slow, std::string(1, c), t).empty());
        t += KeyDecoder::escapeMicros - 1;
    }
    EXPECT_EQ(Feed(slow, "~", t), Keys{0x4000});
}

TEST(KeyDecode, XtermModifiersGiveThePcsShiftCtrlAndAltCodes) {
    struct Case { const char* in; uint16_t pcKey; };
    const Case cases[] = {
        {"\x1b[1;5C", 0x7400},    // Ctrl-Right
        {"\x1b[1;5D", 0x7300},    // Ctrl-Left
        {"\x1b[1;5H", 0x7700},    // Ctrl-Home
        {"\x1b[1;2A", 0x4800},    // Shift-Up is Up
        {"\x1b[1;3B", 0xA000},    // Alt-Down
        {"\x1b[1;2P", 0x5400},    // Shift-F1
        {"\x1b[1;5R", 0x6000},    // Ctrl-F3
        {"\x1b[1;3S", 0x6B00},    // Alt-F4
        {"\x1b[17;2~", 0x5900},   // Shift-F6
        {"\x1b[21;5~", 0x6700},   // Ctrl-F10
        {"\x1b[20;3~", 0x7000},   // Alt-F9
        {"\x1b[24;7~", 0x8C00},   // Ctrl-Alt-F12: Alt wins
        {"\x1b[3;5~", 0x9300},    // Ctrl-Delete
        {"\x1b[5;5~", 0x8400},    // Ctrl-PgUp
        {"\x1b[11;2~", 0x5400},   // Shift-F1, vt numbering
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Printable(c.in));
        KeyDecoder whole, split;
        EXPECT_EQ(Feed(whole, c.in), Keys{c.pcKey});
        EXPECT_EQ(FeedBytewise(split, c.in), Keys{c.pcKey});
    }
}

TEST(KeyDecode, SequencesThatNameNoKeyAreDroppedWhole) {
    const char* cases[] = {
        "\x1b[99~",       // an unknown function key
        "\x1b[?1;2c",     // a terminal's answer to a query
        "\x1b[200~",      // bracketed paste marker
        "\x1b[1;5Z",      // a modified key the PC has no code for
        "\x1bOz",
        "\x1bO5P",        // an old form of modified F1
        "\x1b[[Z",        // a Linux-console form that is no key
        "\x80",           // a stray UTF-8 continuation byte
        "\xff",
        "\xe2\x82\xac",   // the euro sign: no PC glyph
        "\xe2\x98\xba",   // the smiley: a control code's glyph, typed as a key it would not be
        "\xf0\x9f\x98\x80",   // an emoji
        "\xc0\xaf",       // an overlong form
    };
    for (const char* in : cases) {
        SCOPED_TRACE(Printable(in));
        std::string bytes = std::string(in) + "x";
        KeyDecoder whole, split;
        EXPECT_EQ(Feed(whole, bytes), Keys{0x2D78});
        EXPECT_EQ(FeedBytewise(split, bytes), Keys{0x2D78});
    }
}

TEST(KeyDecode, AnOverLongControlSequenceIsDroppedToItsFinalByte) {
    std::string bytes = "\x1b[";
    for (int i = 0; i < 60; ++i) bytes += "1;";
    bytes += "~a\x1bOP";
    KeyDecoder whole, split;
    EXPECT_EQ(Feed(whole, bytes), (Keys{0x1E61, 0x3B00}));
    EXPECT_EQ(FeedBytewise(split, bytes), (Keys{0x1E61, 0x3B00}));
}

TEST(KeyDecode, Utf8CharactersBecomeTheirCp437Codes) {
    struct Case { const char* in; Keys keys; };
    const Case cases[] = {
        {"\xc3\xa9", {0x0082}},           // é
        {"\xc3\x87", {0x0080}},           // Ç
        {"\xc2\xa3", {0x009C}},           // £
        {"\xe2\x95\x94", {0x00C9}},       // ╔
        {"\xe2\x96\x91", {0x00B0}},       // ░
        {"\xcf\x80", {0x00E3}},           // π
        {"\xc2\xa0", {0x00FF}},           // no-break space
        {"\xce\xb2", {0x00E1}},           // β, typed for the PC's ß
        {"\xc3\xa9\xc3", {0x0082}},       // the next one still waits
        {"\xc3" "a", {0x1E61}},           // broken: the letter survives
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Printable(c.in));
        KeyDecoder whole, split;
        EXPECT_EQ(Feed(whole, c.in), c.keys);
        EXPECT_EQ(FeedBytewise(split, c.in), c.keys);
    }
}

TEST(KeyDecode, AStreamOfKeysDecodesInOrder) {
    const std::string stream =
        "ab\x1bOPc\r\x1b[20~\x1b" "d\x1b[1~\x7f\xc3\xa9\x1b[A\x1b[[E\x1b[17~";
    const Keys expected = {0x1E61, 0x3062, 0x3B00, 0x2E63, 0x1C0D, 0x4300, 0x2000,
                           0x4700, 0x0E08, 0x0082, 0x4800, 0x3F00, 0x4000};
    KeyDecoder whole, split;
    EXPECT_EQ(Feed(whole, stream), expected);
    EXPECT_EQ(FeedBytewise(split, stream), expected);
}

}  // namespace
