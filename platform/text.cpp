// Number formatting for the text type.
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
