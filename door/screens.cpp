// The built-in screens: the appeal (or sponsor) box drawn with CP437 box
// characters in colour, the RIPscrip sponsor scene, and the product banner.
// Every piece goes through the colour-code writer.
#include "door/door.h"
#include "platform/version.h"
#include "runtime/runtime.h"

namespace {

// 10 blanks, then the box's left edge in column 11 and its right edge in
// column 71, with 59 columns between them.
const char boxTop[] =
    "          \xD5"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xB8";
const char boxBottom[] =
    "          \xD4"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xBE";
static_assert(sizeof(boxTop) - 1 == 71 && sizeof(boxBottom) - 1 == 71, "box width");

// Exactly 45 characters: name and version, a blank, the maker's notice, blanks.
const char titleText[] = "Velmora v" VELMORA_VERSION " (c) 2026 the velmora developers ";
static_assert(sizeof(titleText) - 1 == 45, "title width");

const char* const appealRows[9] = {
    "Please help offset the high cost of running a bbs...",
    "Contribute to this bbs and register this door.  By",
    "doing so, you are helping out the SysOp finacially,",
    "and bringing more enjoyment to yourself and the other",
    "users on this board.  By leaving a message to the SysOp",
    "he/she will be MORE than happy to fill you in on how to",
    "send in your donation!  By `adopting' this door, your",
    "name will be displayed in an `adopted' message instead",
    "of this message.  Please consider sending in a donation.",
};

// The RIPscrip scene. The title's "\!" is RIPscrip's escaped "!"; the notice
// in it holds no "!", "|" or "\".
const char* const ripLines[7] = {
    "!|1K|W00|=00000001|c0D|L0A000A14|L0A140K0W|L0K0W0K08|L0K08H808|LH808HI00",
    "!|LHI000A00|S010D|F0O040D|c08|L0A140K0W|L0K0WH80W|LH80WH808|LH808HI00|LHI00HI14",
    "!|LHI140A14|S0108|F1J1008|c05|S0105|B0K08H80W|LH80WHI14|L0A000K08|c0D|Y02000700",
    "!|@1O07Velmora\\! v" VELMORA_VERSION "  (c) 2026 the velmora developers  |LHI1C0A1C|L0A1C0A2O",
    "!|L0A2O0K2G|L0K2G0K1K|L0K1KH81K|LH81KHI1C|S010D|FG31G0D|c08|S0108|L0A2O0K2G",
    "!|L0K2GH82G|LH82GH81K|LH81KHI1C|LHI1CHI2O|LHI2O0A2O|F0P2J08|c05|S0105|B0K1KH82G",
    "!|LH82GHI2O|L0A1C0K1K|c0D|Y08000300|@0P1HThis door adopted by:|c0F|Y01000300",
};

const char bannerNotice[] = "(c) 2026 the velmora developers";

Text ThanksLine() { return TextFrom("Thank you from ") + DoorState.bbsName + " !"; }

Text Blanks(int16_t count) { return RepeatText(TextFrom(" "), count); }

void TitleBox() {
    ColorLightRed();
    WriteCodedLn(boxTop);
    ColorLightRed();
    WriteCoded(Blanks(10) + "\xB3" + Blanks(6));
    ColorLightMagenta();
    WriteCoded(titleText);
    ColorLightRed();
    WriteCodedLn(Blanks(8) + "\xB3");
    WriteCodedLn(boxBottom);
}

}  // namespace

void WriteCentred(const Text& line, void (*preset)()) {
    // The blanks take the colour in force before the preset.
    WriteCoded(RepeatText(TextFrom(" "), static_cast<int16_t>(39 - line.length / 2)));
    preset();
    WriteCodedLn(line);
}

void ShowTextAppeal() {
    if (sponsorRecord.sponsored == 0) {
        ResetScreen();
        NewLine();
        NewLine();
        TitleBox();
        WriteCodedLn(boxTop);
        for (const char* row : appealRows) {
            Text text = TextFrom(row);
            WriteCoded(Blanks(10) + "\xB3" + Blanks(2));
            ColorLightBlue();
            WriteCoded(text);
            ColorLightRed();
            WriteCodedLn(Blanks(static_cast<int16_t>(57 - text.length)) + "\xB3");
        }
        WriteCodedLn(boxBottom);
        WriteCentred(ThanksLine(), ColorLightCyan);
    } else {
        ResetScreen();
        TitleBox();
        WriteCodedLn(boxTop);
        WriteCentred(TextFrom("This door adopted by : ") + sponsorRecord.sponsorName, ColorCyan);
        ColorLightRed();
        WriteCodedLn(boxBottom);
        WriteCentred(ThanksLine(), ColorLightBlue);
    }
}

void ShowRipAppeal() {
    // The scene always names the record's sponsor, sponsored or not.
    ResetScreen();
    for (const char* line : ripLines) WriteCodedLn(line);
    WriteCodedLn(TextFrom("!|@8V1K") + sponsorRecord.sponsorName + "|#|#|#");
    WriteCentred(ThanksLine(), ColorLightBlue);
}

void ShowAppealScreen() {
    if (ripDetected) {
        ShowRipAppeal();
    } else {
        ShowTextAppeal();
    }
}

void ShowBanner() {
    NewLine();
    NewLine();
    ColorCyan();
    WriteCoded("Velmora! ");
    ColorLightCyan();
    WriteCoded("v" VELMORA_VERSION " ");
    ColorCyan();
    WriteCodedLn(bannerNotice);
    ColorCyan();
    WriteCoded("Compiled ");
    ColorWhite();
    WriteCoded(": ");
    ColorCyan();
    WriteCodedLn("11/08/98");
}
