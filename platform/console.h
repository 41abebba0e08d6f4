// The text console layer: an 80x25 text screen with a window, a cursor and a
// current attribute, written once over the machine services. Characters become
// cells of video memory (character, then attribute); the hardware cursor follows
// the console cursor through the BIOS. The same code runs on both targets.
//
// Coordinates are 1-based, column first. Window operations take screen
// coordinates; cursor operations are relative to the window.
#pragma once

#include "platform/portab.h"
#include "platform/text.h"

// Set up from the machine at program start: the text mode the screen is in
// (segment B000h for mode 7, else B800h), the whole screen as window, the
// cursor where the BIOS has it, attribute 07h.
void ConInit();

// The text mode at program start (7 is monochrome).
uint8_t ConStartMode();
// The segment of the video memory the console writes (B800h or B000h).
uint16_t ConVideoSegment();

// The attribute the console writes with. By default the console's own byte; a
// program that keeps the attribute in its own record hands the console that
// byte (its current value is taken over), and the console reads and writes it
// there from then on.
uint8_t ConGetAttr();
void ConSetAttr(uint8_t attr);
void ConUseAttribute(uint8_t* attr);

// Window in screen coordinates; an invalid window (outside 1..80 x 1..25, or
// empty) is ignored. The cursor moves to the window's top left.
void ConWindow(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2);
uint8_t ConWindowLeft();
uint8_t ConWindowTop();
uint8_t ConWindowRight();
uint8_t ConWindowBottom();

// Cursor, relative to the window. A move outside the window is ignored.
uint8_t ConWhereX();
uint8_t ConWhereY();
void ConGotoXY(int16_t x, int16_t y);

// Clear the window with blanks in the current attribute, cursor to 1,1.
void ConClrScr();
// Clear from the cursor to the right edge of the window; the cursor stays.
void ConClrEol();

// Write one character at the cursor: bell (7) sounds, backspace (8) moves one
// column left unless at the window's left edge, carriage return (13) goes to
// column 1, line feed (10) goes down a row and scrolls the window at its bottom
// (the new row blank in the current attribute). Every other byte is shown as
// its glyph; after the window's right edge the cursor continues at column 1 of
// the next row, scrolling at the bottom.
void ConWriteChar(uint8_t ch);
void ConWrite(const Text& text);
void ConWrite(const char* text);
void ConWriteLn(const Text& text);   // the text, then CR LF
void ConWriteLn(const char* text);

// Keyboard. A key without a character code reads as 0, then its scan code.
bool ConKeyPressed();
uint8_t ConReadKey();
// Read a line with echo: printable characters are taken and shown, backspace
// rubs out the last one, Enter ends the line (CR LF is written). At most 255
// characters.
void ConReadLine(Text& line);

void ConDelay(uint16_t ms);

// Whether Ctrl-Break at the keyboard ends the program (on at start).
void ConSetCheckBreak(bool on);
bool ConCheckBreak();
// Whether direct screen copies wait for the display retrace (off at start).
void ConSetCheckSnow(bool on);
bool ConCheckSnow();
