// The sysop's picture of the PC screen: 80x25 cells of video memory
// (character, attribute) drawn on a terminal, changed cells only.
#pragma once

#include <stdint.h>

#include <string>

// Brings a terminal to show a PC text screen and keeps a shadow of what it
// shows, so that each redraw sends the changed cells only, with the fewest
// cursor moves and colour changes it can find. The output is plain bytes for
// the terminal: UTF-8 glyphs, CSI cursor and colour sequences (VT100 with
// ECH, the 16 colours as 30-37/90-97 and 40-47, blink as SGR 5).
class ScreenRenderer {
public:
    static constexpr int columns = 80, rows = 25, cells = columns * rows;

    ScreenRenderer();
    // The terminal's size; anything else than the last one redraws all. A
    // size of 0 is unknown, taken as big enough.
    void Resize(int terminalColumns, int terminalRows);
    // What the terminal shows is not known any more (another program wrote
    // on it): clear it and redraw everything next time.
    void Invalidate();
    // Too small for the screen: a notice is shown instead.
    bool TooSmall() const;

    // Append to out what brings the terminal to show the screen (4000 bytes:
    // character, attribute per cell, rows top to bottom) with the cursor at
    // column, row (0-based) when visible.
    void Render(const uint8_t* screen, int cursorColumn, int cursorRow, bool cursorVisible,
                std::string& out);
    // Hand the terminal to another program: normal colours, the cursor shown
    // where it is now.
    void Park(std::string& out);
    // The program ends: the cursor goes to the start of the line below the
    // last row of the picture with anything on it, the rest of the terminal
    // below is cleared in normal colours, so the shell's prompt follows the
    // last picture.
    void Leave(std::string& out);

    // A cell of the shadow (what the renderer believes the terminal shows, as
    // canonical cells, see Canonical) where it does not know.
    static constexpr uint16_t unknownCell = 0xFFFF;
    // The form in which two cells compare: character << 8 | attribute, with
    // every blank (00h, 20h, FFh) as 20h and only its background kept.
    static uint16_t Canonical(uint8_t ch, uint8_t attr);

private:
    void DrawNotice(std::string& out);
    void ClearAll(std::string& out);
    bool ScrollRegion(const uint16_t* fresh, std::string& out);
    void DrawRow(int row, const uint16_t* fresh, std::string& out);
    void MoveTo(int column, int row, std::string& out);
    int GapCost(int row, int fromColumn, int toColumn) const;
    void SetAttr(uint8_t attr, std::string& out);
    void SetBackground(uint8_t background, std::string& out);
    void PutCell(int row, int column, uint16_t cell, std::string& out);

    uint16_t shadow_[cells];
    int terminalColumns_ = 0, terminalRows_ = 0;
    bool clearFirst_ = true;     // the next Render starts by clearing
    bool noticeShown_ = false;
    int row_ = -1, column_ = -1;  // the terminal's cursor, -1: unknown (column -1 also after the last column)
    int sgr_ = -1;               // the attribute the terminal writes with, -1: not a PC one
    int cursorShown_ = -1;       // -1 unknown, 0 hidden, 1 shown
};
