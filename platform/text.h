// The system's one text type: a length byte followed by up to Cap CP437 bytes.
// Assignment and concatenation cut at the capacity; a shorter field (a 30- or
// 12-character name in the sponsor record, a 50-character answer in setup) keeps
// only its first characters. Positions in the type are 0-based; the system's own
// rules, written 1-based, translate with "- 1" at the point of use.
// An aggregate on purpose: no constructor, so globals need no start-up code and
// a local is made empty with `Text t{};` or `Text t = TextFrom("...")`.
#pragma once

#include "platform/portab.h"

template <uint8_t Cap>
struct TextOf {
    uint8_t length;
    uint8_t chars[Cap];

    static constexpr uint8_t capacity = Cap;

    uint8_t Length() const { return length; }
    bool Empty() const { return length == 0; }
    void Clear() { length = 0; }

    // 0-based access; reading past the length gives 0, never outside the buffer.
    uint8_t At(int i) const { return (i >= 0 && i < length) ? chars[i] : 0; }
    uint8_t Last() const { return length ? chars[length - 1] : 0; }

    void Append(uint8_t c) {
        if (length < Cap) chars[length++] = c;
    }
    void Append(const char* s) {
        while (*s && length < Cap) chars[length++] = static_cast<uint8_t>(*s++);
    }
    void Append(const uint8_t* bytes, uint16_t n) {
        for (uint16_t i = 0; i < n && length < Cap; ++i) chars[length++] = bytes[i];
    }
    template <uint8_t M>
    void Append(const TextOf<M>& t) { Append(t.chars, t.length); }

    void Assign(const char* s) { length = 0; Append(s); }
    void Assign(const uint8_t* bytes, uint16_t n) { length = 0; Append(bytes, n); }
    template <uint8_t M>
    void Assign(const TextOf<M>& t) {
        // Self-assignment and assignment from a longer field are both safe.
        uint8_t n = t.length < Cap ? t.length : Cap;
        for (uint8_t i = 0; i < n; ++i) chars[i] = t.chars[i];
        length = n;
    }
    // Cut to at most n characters.
    void Truncate(uint8_t n) { if (n < length) length = n; }
    // Remove count characters starting at 0-based position pos.
    void Delete(uint8_t pos, uint8_t count) {
        if (pos >= length) return;
        uint8_t n = static_cast<uint8_t>((count > length - pos) ? length - pos : count);
        for (uint8_t i = pos; i + n < length; ++i) chars[i] = chars[i + n];
        length = static_cast<uint8_t>(length - n);
    }

    bool Is(const char* s) const {
        uint8_t i = 0;
        for (; i < length; ++i) {
            if (s[i] == 0 || static_cast<uint8_t>(s[i]) != chars[i]) return false;
        }
        return s[i] == 0;
    }
    template <uint8_t M>
    bool Is(const TextOf<M>& t) const {
        if (t.length != length) return false;
        for (uint8_t i = 0; i < length; ++i)
            if (chars[i] != t.chars[i]) return false;
        return true;
    }
    // 0-based position of the first c at or after from, -1 when there is none.
    int Find(uint8_t c, int from = 0) const {
        for (int i = from < 0 ? 0 : from; i < length; ++i)
            if (chars[i] == c) return i;
        return -1;
    }
    // 0-based position of the last c, -1 when there is none.
    int FindLast(uint8_t c) const {
        for (int i = length - 1; i >= 0; --i)
            if (chars[i] == c) return i;
        return -1;
    }
};

using Text = TextOf<255>;

inline Text TextFrom(const char* s) { Text t; t.length = 0; t.Append(s); return t; }
inline Text TextFromChar(uint8_t c) { Text t; t.length = 1; t.chars[0] = c; return t; }
template <uint8_t M>
inline Text TextFrom(const TextOf<M>& s) { Text t; t.length = 0; t.Append(s); return t; }

// Concatenation, cut at 255 characters.
template <uint8_t A, uint8_t B>
inline Text operator+(const TextOf<A>& a, const TextOf<B>& b) {
    Text t; t.length = 0; t.Append(a); t.Append(b); return t;
}
template <uint8_t A>
inline Text operator+(const TextOf<A>& a, const char* b) {
    Text t; t.length = 0; t.Append(a); t.Append(b); return t;
}
template <uint8_t B>
inline Text operator+(const char* a, const TextOf<B>& b) {
    Text t; t.length = 0; t.Append(a); t.Append(b); return t;
}

// Decimal form of a signed 32-bit number: no leading blanks or zeros, "-" when negative.
Text TextFromNumber(int32_t n);
// Decimal form right-aligned in at least width columns (blanks in front).
Text TextFromNumberWidth(int32_t n, uint8_t width);

// A text from outside as one field of a log line, in double quotes: a quote or
// a backslash written after a backslash, a control character as \xNN. Between
// the quotes stand at most logFieldChars characters as they are written; a
// longer text ends, before the first character that would not fit whole, in
// "...", so that the line keeps its closing quote and all that follows.
constexpr uint8_t logFieldChars = 120;
void AppendLogQuoted(Text& line, const Text& text);
