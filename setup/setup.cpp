// The setup program: a title, five questions on the local screen, each
// answered through the line editor, and the answers written as the door's
// configuration file velmora.cfg (five lines, CR LF) in the current directory.
// The new file is written beside the old one as velmora.$$$ and takes the old
// one's place only once it is complete, so a failed write loses nothing.
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/version.h"
#include "setup/setup.h"

SetupAnswers setupAnswers PROGRAM_DATA;

namespace {

enum : uint8_t {
    colourBlack = 0,
    colourBlue = 1,
    colourLightGrey = 7,
    colourWhite = 15,
};

// Every text starts in this column.
const uint8_t leftColumn = 15;
const uint8_t inputRow = 5;

const char configName[] = "velmora.cfg";
const char scratchName[] = "velmora.$$$";

void SetColours(uint8_t foreground, uint8_t background) {
    ConSetAttr(static_cast<uint8_t>(((background & 0x0F) << 4) | (foreground & 0x0F)));
}

// The text at (leftColumn, row), blanks after it up to width characters, then
// a line end.
void WritePadded(uint8_t row, const char* text, uint8_t width) {
    ConGotoXY(leftColumn, row);
    uint8_t n = 0;
    for (; text[n] != 0; ++n) ConWriteChar(static_cast<uint8_t>(text[n]));
    for (; n < width; ++n) ConWriteChar(' ');
    ConWriteLn("");
}

// One question: four lines of explanation on rows 10, 11, 13 and 14 (row 12
// stays as it is), the input row wiped, then the prompt until the answer is not
// empty.
void AskSetting(TextOf<50>& answer,
                const char* row10, uint8_t width10,
                const char* row11, uint8_t width11,
                const char* row13, uint8_t width13,
                const char* row14, uint8_t width14,
                uint8_t inputBlanks, int16_t maxLength) {
    SetColours(colourBlack, colourLightGrey);
    WritePadded(10, row10, width10);
    WritePadded(11, row11, width11);
    ConGotoXY(leftColumn, 12);
    ConWriteLn("");
    WritePadded(13, row13, width13);
    WritePadded(14, row14, width14);
    WritePadded(inputRow, "", inputBlanks);
    Text typed;
    do {
        ConGotoXY(leftColumn, inputRow);
        ConWrite("\xAF\xAF ");
        EditLine(typed, maxLength);
    } while (typed.Empty());
    answer.Assign(typed);
}

// One answer and its CR LF into the open file; the DOS error, 101 when the
// disk took fewer bytes than given.
uint16_t WriteConfigLine(uint16_t handle, const TextOf<50>& answer) {
    uint8_t line[52];
    uint16_t n = 0;
    for (; n < answer.length; ++n) line[n] = answer.chars[n];
    line[n++] = 13;
    line[n++] = 10;
    uint16_t done = 0;
    uint16_t error = DosWrite(handle, line, n, done);
    if (error == dosOk && done != n) error = dosDiskFull;
    return error;
}

}  // namespace

void ShowSetupTitle() {
    SetColours(colourBlue, colourLightGrey);
    WritePadded(7, "            Velmora ! Configuration Setup        ", 49);
    WritePadded(21, "            Velmora v" VELMORA_VERSION " (c) 2026 the velmora developers", 56);
}

void AskBbsType() {
    AskSetting(setupAnswers.bbsType,
               "Enter abbreviation for your BBS software", 51,
               "from the following :", 51,
               "WWIV, PCB (PCBoard), SF (SpitFire), GAP, RBBS,", 51,
               "WC (WildCat), TRIBBS", 20,
               51, 49);
}

void AskDataPath() {
    AskSetting(setupAnswers.dataPath,
               "Enter path to the door data file(s)", 52,
               "Ex :", 52,
               "C:\\WWIV\\", 52,
               "", 52,
               52, 49);
}

void AskBbsName() {
    AskSetting(setupAnswers.bbsName,
               "Enter your BBS name", 52,
               "Ex :", 52,
               "Ulverhold", 52,
               "", 52,
               52, 49);
}

void AskSysopName() {
    AskSetting(setupAnswers.sysopName,
               "Enter your name (SysOp's)", 51,
               "Ex :", 52,
               "Quillon", 52,
               "", 52,
               52, 49);
}

void AskLockedBaud() {
    AskSetting(setupAnswers.lockedBaud,
               "Enter locked baud rate ( 0 if not locked )", 52,
               "Ex :", 52,
               "9600, 38400, etc...", 52,
               "", 52,
               52, 10);
}

// The five answers, each exactly as typed, one CR LF after each, nothing else.
// They go into velmora.$$$ first; velmora.cfg is replaced only by a complete
// file. On a failure the scratch file is removed and the old velmora.cfg, if
// there was one, stays as it was.
void WriteConfigFile() {
    const Text scratch = TextFrom(scratchName);
    const Text config = TextFrom(configName);
    const char* const unchanged = "velmora.cfg is unchanged";
    uint16_t handle = 0;
    uint16_t error = DosCreate(scratch, handle);
    if (error != dosOk) IoErrorStop("Unable to write velmora.cfg", error, unchanged);

    const TextOf<50>* const lines[5] = {
        &setupAnswers.bbsType, &setupAnswers.dataPath, &setupAnswers.bbsName,
        &setupAnswers.sysopName, &setupAnswers.lockedBaud,
    };
    for (uint8_t i = 0; i < 5 && error == dosOk; ++i) error = WriteConfigLine(handle, *lines[i]);
    // The close writes what DOS still holds, so it can fail for a full disk too.
    uint16_t closeError = DosClose(handle);
    if (error == dosOk) error = closeError;
    if (error != dosOk) {
        DosDelete(scratch);
        IoErrorStop("Unable to write velmora.cfg", error, unchanged);
    }

    // DOS renames only onto a name that is free.
    error = DosDelete(config);
    if (error != dosOk && error != dosFileNotFound) {
        DosDelete(scratch);
        IoErrorStop("Unable to replace velmora.cfg", error, unchanged);
    }
    error = DosRename(scratch, config);
    if (error != dosOk)
        IoErrorStop("Unable to rename velmora.$$$ to velmora.cfg", error,
                    "the new settings are in velmora.$$$");
}

void ShowSetupDone() {
    SetColours(colourBlack, colourLightGrey);
    WritePadded(10, "", 52);
    WritePadded(11, "Configuration is now finished, to run Velmora!", 52);
    WritePadded(12, "locally, type VELMORA VELMORA.CFG /L ... to run", 52);
    WritePadded(13, "as a door, use VELMORA VELMORA.CFG as the command", 52);
    WritePadded(14, "line.", 52);
    ConGotoXY(leftColumn, 15);
    ConWriteLn("");
    WritePadded(16, "          Thank you for using Velmora!        ", 46);
}

void RunSetup() {
    // The questions need a sysop at a screen and keyboard: without one (run
    // from a script, a pipe, a board's event) nothing would ever answer.
    if (ScreenUnattended()) {
        ReportLine(TextFrom("velsetup: no terminal to ask the questions on: run it in a terminal "
                            "(or name one in VELMORA_CONSOLE); velmora.cfg is unchanged"));
        ExitProgram(setupNoTerminal);
    }
    ConSetCheckBreak(false);
    // White text; the background stays the console's current one.
    ConSetAttr(static_cast<uint8_t>((ConGetAttr() & 0xF0) | colourWhite));
    ConClrScr();
    ShowSetupTitle();
    AskBbsType();
    AskDataPath();
    AskBbsName();
    AskSysopName();
    AskLockedBaud();
    WriteConfigFile();
    ShowSetupDone();
    ConGotoXY(leftColumn, 23);
    ExitProgram(0);
}
