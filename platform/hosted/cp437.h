// The PC character set (code page 437) against Unicode: the glyph the PC's
// character generator shows for each of the 256 codes, control codes included.
#pragma once

#include <stdint.h>

#include <string>

// The Unicode code point of the glyph for a code (0x00 and 0xFF are blanks:
// U+0020 and U+00A0).
uint32_t Cp437ToUnicode(uint8_t ch);
// The code whose glyph a code point is, or -1 when the PC has no such glyph.
// A few look-alikes that keyboards produce (Greek beta for sharp s, micro for
// mu, ohm for omega) map to the PC's glyph as well.
int Cp437FromUnicode(uint32_t codePoint);
// The UTF-8 bytes of a code's glyph, appended to out; 0x00 and 0xFF become a
// plain blank, so every blank cell costs one byte.
void Cp437AppendUtf8(uint8_t ch, std::string& out);
// How many bytes Cp437AppendUtf8 appends for a code.
int Cp437Utf8Length(uint8_t ch);
