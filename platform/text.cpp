// Number formatting for the text type; a text quoted for a log line.
#include "platform/text.h"

Text TextFromNumber(int32_t n) {
    uint8_t digits[11];
    uint8_t count = 0;
    // Work on the magnitude as unsigned, so that -2147483648 needs no special case.
    uint32_t v = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    do {
        digits[count++] = static_cast<uint8_t>('0' + v % 10u);
        v /= 10u;
    } while (v != 0);
    Text t;
    t.length = 0;
    if (n < 0) t.Append(static_cast<uint8_t>('-'));
    while (count) t.Append(digits[--count]);
    return t;
}

Text TextFromNumberWidth(int32_t n, uint8_t width) {
    Text digits = TextFromNumber(n);
    Text t;
    t.length = 0;
    for (uint8_t i = digits.length; i < width; ++i) t.Append(static_cast<uint8_t>(' '));
    t.Append(digits);
    return t;
}

namespace {

const char hexDigits[] = "0123456789ABCDEF";

// How many characters a log field writes for ch.
uint8_t QuotedWidth(uint8_t ch) {
    if (ch < 0x20 || ch == 0x7F) return 4;
    return (ch == '"' || ch == '\\') ? 2 : 1;
}

}  // namespace

void AppendLogQuoted(Text& line, const Text& text) {
    uint16_t whole = 0;
    for (uint8_t i = 0; i < text.length; ++i) whole = static_cast<uint16_t>(whole + QuotedWidth(text.chars[i]));
    const char ellipsis[] = "...";
    const uint16_t room = whole <= logFieldChars ? logFieldChars : logFieldChars - (sizeof ellipsis - 1);
    line.Append('"');
    uint16_t used = 0;
    for (uint8_t i = 0; i < text.length; ++i) {
        const uint8_t ch = text.chars[i];
        used = static_cast<uint16_t>(used + QuotedWidth(ch));
        if (used > room) break;
        if (ch < 0x20 || ch == 0x7F) {
            line.Append("\\x");
            line.Append(static_cast<uint8_t>(hexDigits[ch >> 4]));
            line.Append(static_cast<uint8_t>(hexDigits[ch & 0x0F]));
        } else {
            if (ch == '"' || ch == '\\') line.Append('\\');
            line.Append(ch);
        }
    }
    if (whole > logFieldChars) line.Append(ellipsis);
    line.Append('"');
}
