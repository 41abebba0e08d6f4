// Start-up and shutdown of the door: the command line, the five-line
// configuration file, the local logon or the board's drop file, the port, the
// start time and the local screen; at the end, colour, port and status rows put
// back in order. Also the line readers that the configuration and every
// drop-file format share. A line ends at CR, at LF, or at CR LF.
#include "platform/console.h"
#include "platform/machine.h"
#include "runtime/runtime.h"

namespace {

const uint8_t carriageReturn = 13;
const uint8_t lineFeed = 10;
const uint8_t bell = 7;
const uint8_t blank = ' ';

// Rows 24-25 are the status area, cleared at shutdown: whatever the sysop must
// still read after the door has ended stays on row 23 or above.
const uint8_t lastReportRow = 23;
const uint8_t screenColumns = 80;
const uint8_t screenRows = 25;
const uint8_t doorWindowBottom = 23;
const uint8_t monochromeMode = 7;

PROGRAM_DATA bool shutdownDone = false;

// A number as the system writes it: an optional + or -, then decimal digits or
// $ and hexadecimal digits of either case, within 32 signed bits. Fed one
// character at a time, so a token of any length needs no buffer. A scan that
// allows a fraction also takes decimal digits followed by a point and digits
// ("2700.00", "2700."), as boards write amounts, for their whole part.
enum NumberScanState : uint8_t { nsStart, nsSign, nsHexMark, nsDigits, nsFraction, nsBad };

struct NumberScan {
    NumberScanState state;
    bool negative;
    bool hex;
    bool fractionAllowed;
    uint32_t magnitude;
};

NumberScan NewNumberScan(bool fractionAllowed = false) {
    NumberScan scan = {nsStart, false, false, fractionAllowed, 0};
    return scan;
}

bool DigitValue(uint8_t ch, bool hex, uint8_t& digit) {
    if (ch >= '0' && ch <= '9') {
        digit = static_cast<uint8_t>(ch - '0');
        return true;
    }
    if (!hex) return false;
    if (ch >= 'A' && ch <= 'F') {
        digit = static_cast<uint8_t>(ch - 'A' + 10);
        return true;
    }
    if (ch >= 'a' && ch <= 'f') {
        digit = static_cast<uint8_t>(ch - 'a' + 10);
        return true;
    }
    return false;
}

void ScanNumberChar(NumberScan& scan, uint8_t ch) {
    if (scan.state == nsBad) return;
    if (scan.state == nsFraction) {
        if (ch < '0' || ch > '9') scan.state = nsBad;
        return;
    }
    if (scan.state == nsDigits && ch == '.' && scan.fractionAllowed && !scan.hex) {
        scan.state = nsFraction;
        return;
    }
    if (scan.state == nsStart && (ch == '+' || ch == '-')) {
        scan.negative = ch == '-';
        scan.state = nsSign;
        return;
    }
    if ((scan.state == nsStart || scan.state == nsSign) && ch == '$') {
        scan.hex = true;
        scan.state = nsHexMark;
        return;
    }
    uint8_t digit = 0;
    if (!DigitValue(ch, scan.hex, digit)) {
        scan.state = nsBad;
        return;
    }
    // The magnitude may reach 2^31 only for a negative number.
    const uint32_t limit = scan.negative ? 0x80000000u : 0x7FFFFFFFu;
    const uint32_t base = scan.hex ? 16u : 10u;
    if (scan.magnitude > (limit - digit) / base) {
        scan.state = nsBad;
        return;
    }
    scan.magnitude = scan.magnitude * base + digit;
    scan.state = nsDigits;
}

bool FinishNumberScan(const NumberScan& scan, int32_t& value) {
    value = 0;
    if (scan.state != nsDigits && scan.state != nsFraction) return false;
    value = scan.negative ? static_cast<int32_t>(0u - scan.magnitude)
                          : static_cast<int32_t>(scan.magnitude);
    return true;
}

// Pass over the rest of the current line and its line end: CR, LF, or CR LF.
void SkipRestOfLine(TextFile& file) {
    uint8_t ch = 0;
    while (TextFilePeek(file, ch) && ch != carriageReturn && ch != lineFeed) TextFileTake(file);
    if (!TextFilePeek(file, ch)) return;
    TextFileTake(file);
    if (ch == carriageReturn && TextFilePeek(file, ch) && ch == lineFeed) TextFileTake(file);
}

// Position of the cursor on the whole screen, 1-based.
void ScreenCursor(uint8_t& column, uint8_t& row) {
    column = static_cast<uint8_t>(ConWindowLeft() + ConWhereX() - 1);
    row = static_cast<uint8_t>(ConWindowTop() + ConWhereY() - 1);
}

// Make room so that a report of length characters written at the cursor,
// with its line end, ends with the cursor on row 23 or above: the screen moves
// up as far as needed, and the cursor with it. Writing wraps at once after
// column 80, so a report that ends in column 80 takes one more row.
void KeepReportAboveStatusRows(uint8_t length) {
    uint8_t column = 1, row = 1;
    ScreenCursor(column, row);
    ConWindow(1, 1, screenColumns, screenRows);
    const uint16_t reach = static_cast<uint16_t>(column - 1 + length);
    const uint16_t endRow = static_cast<uint16_t>(row + reach / screenColumns + 1);
    if (endRow <= lastReportRow) {
        ConGotoXY(column, row);
        return;
    }
    uint16_t lift = static_cast<uint16_t>(endRow - lastReportRow);
    if (lift >= row) lift = static_cast<uint16_t>(row - 1);
    ConGotoXY(1, screenRows);
    for (uint16_t i = 0; i < lift; ++i) ConWriteChar(lineFeed);
    ConGotoXY(column, static_cast<int16_t>(row - lift));
}

}  // namespace

Text UpperText(const Text& text) {
    Text upper = text;
    for (uint8_t i = 0; i < upper.length; ++i) {
        if (upper.chars[i] >= 'a' && upper.chars[i] <= 'z')
            upper.chars[i] = static_cast<uint8_t>(upper.chars[i] - 'a' + 'A');
    }
    return upper;
}

bool TextToNumber(const Text& text, int32_t& value) {
    uint8_t i = 0;
    while (i < text.length && text.chars[i] == blank) ++i;
    NumberScan scan = NewNumberScan();
    for (; i < text.length; ++i) ScanNumberChar(scan, text.chars[i]);
    return FinishNumberScan(scan, value);
}

// The sysop's screen shows the message; where that screen is no terminal, the
// report (the same line, a file in it named by its host path) goes to standard
// error too, so that a board's log shows why the door did not start.
NORETURN void StartupErrorReported(const Text& message, const Text& report) {
    CallLogStartupError(report);
    if (ScreenUnattended()) ReportLine(report);
    KeepReportAboveStatusRows(message.length);
    ConWriteChar(bell);
    ConWriteChar(bell);
    ConWriteLn(message);
    ExitProgram(0);
}

NORETURN void StartupError(const Text& message) { StartupErrorReported(message, message); }

NORETURN void StartupErrorAbout(const Text& before, const Text& shown, const Text& dosFile, const char* after) {
    StartupErrorReported(before + shown + after, before + HostPath(dosFile) + after);
}

Text ReadTextLine(TextFile& file) {
    Text line{};
    uint8_t ch = 0;
    while (TextFilePeek(file, ch) && ch != carriageReturn && ch != lineFeed) {
        line.Append(ch);                 // beyond 255 characters: passed over
        TextFileTake(file);
    }
    SkipRestOfLine(file);
    return line;
}

int32_t ReadNumberLine(TextFile& file) {
    uint8_t ch = 0;
    while (TextFilePeek(file, ch) && ch <= blank) TextFileTake(file);
    if (!TextFilePeek(file, ch)) return 0;   // end of file, ^Z, or already failed
    NumberScan scan = NewNumberScan(true);
    while (TextFilePeek(file, ch) && ch > blank) {
        ScanNumberChar(scan, ch);
        TextFileTake(file);
    }
    if (file.failure != 0) return 0;         // the disk failed inside the token
    SkipRestOfLine(file);
    int32_t value = 0;
    if (!FinishNumberScan(scan, value)) {
        if (file.failure == 0) file.failure = errorInvalidNumber;
        return 0;
    }
    return value;
}

void SkipLines(TextFile& file, uint16_t count) {
    for (uint16_t i = 0; i < count && file.failure == 0; ++i) SkipRestOfLine(file);
}

int16_t PortDigit(const Text& line) {
    const uint8_t ch = line.At(3);
    return (ch >= '0' && ch <= '9') ? static_cast<int16_t>(ch - '0') : 0;
}

bool FileExists(const Text& name) {
    if (name.Empty()) return false;
    uint16_t handle = 0;
    if (DosOpen(name, openReadWrite, handle) != dosOk) return false;
    DosClose(handle);
    return true;
}

namespace {

// The value of a switch ("/D:", "/N:", "/H:" in any letter case): true and
// the text after the colon when argument is that switch.
bool SwitchValue(const Text& argument, uint8_t letter, Text& value) {
    if (argument.At(0) != '/' || argument.At(2) != ':' || UpperText(argument).At(1) != letter) return false;
    value.Assign(argument.chars + 3, static_cast<uint16_t>(argument.length - 3));
    return true;
}

// The arguments after the configuration file: the switches wherever they
// stand, and the first other argument.
void ReadSwitches() {
    for (uint8_t i = 2; i <= ParamCount(); ++i) {
        const Text argument = ParamStr(i);
        Text value{};
        int32_t number = 0;
        if (SwitchValue(argument, 'D', value)) {
            if (value.Empty()) StartupError(TextFrom("\xFE ERROR: No drop file or directory after /D:!"));
            doorArguments.dropFile = value;
        } else if (SwitchValue(argument, 'N', value)) {
            if (!TextToNumber(value, number) || number < 1 || number > 255)
                StartupError(TextFrom("\xFE ERROR: Invalid node number '") + argument + "' (1-255)!");
            doorArguments.node = static_cast<int16_t>(number);
        } else if (SwitchValue(argument, 'H', value)) {
            if (!TextToNumber(value, number))
                StartupError(TextFrom("\xFE ERROR: Invalid handle '") + argument + "'!");
            doorArguments.handleGiven = true;
            doorArguments.handle = number;
        } else if (UpperText(argument).Is("/UTF8")) {
            doorArguments.utf8 = true;
        } else if (doorArguments.lineArgument == 0) {
            doorArguments.lineArgument = i;
        }
    }
}

// /D: names the drop file itself when such a file is there (its directory is
// then dataPath, for the files beside it), else its directory.
void UseDropFileArgument() {
    const Text given = doorArguments.dropFile;
    doorArguments.dropFile.Clear();
    if (!FileExists(given)) {
        DoorState.dataPath = given;
        return;
    }
    doorArguments.dropFile = given;
    int end = given.FindLast('\\');
    const int slash = given.FindLast('/');
    if (slash > end) end = slash;
    if (end < 0 && given.At(1) == ':') end = 1;
    DoorState.dataPath = given;
    DoorState.dataPath.Truncate(static_cast<uint8_t>(end + 1));
    if (end < 0) DoorState.dataPath.Assign(".\\");
}

}  // namespace

PROGRAM_DATA DoorArguments doorArguments = {{}, 0, false, -1, false, 0, lineTelnet};

void ReadConfiguration() {
    if (ParamCount() < 1)
        StartupError(TextFrom("\xFE ERROR: Config file name not specified on command line!"));
    ReadSwitches();
    const Text path = ParamStr(1);
    TextFile config{};
    if (TextFileOpen(config, path) != dosOk)
        StartupError(TextFrom("\xFE ERROR: Unable to open file '") + path + "'!");
    const Text bbsType = ReadTextLine(config);
    CallLogBoard(bbsType);
    DoorState.dataPath = ReadTextLine(config);
    DoorState.bbsName = ReadTextLine(config);
    DoorState.sysopName = ReadTextLine(config);
    DoorState.lockedBaud = ReadNumberLine(config);
    if (TextFileClose(config) != dosOk)
        StartupError(TextFrom("\xFE Error in configuration file '") + path + "'!");

    if (doorArguments.lineArgument != 0 && UpperText(ParamStr(doorArguments.lineArgument)).Is("/L")) {
        ConWriteLn("\xFE Local Logon");
        do {
            ConWrite("\xFE Please enter your name: ");
            ConReadLine(DoorState.userName);
        } while (DoorState.userName.Empty());
        return;
    }

    if (!doorArguments.dropFile.Empty()) UseDropFileArgument();
    if (DoorState.dataPath.Last() != '\\') DoorState.dataPath.Append('\\');

    const Text type = UpperText(bbsType);
    const DropFormat* format = FindDropFormat(type);
    if (!format) StartupError(TextFrom("\xFE Error in configuration--invalid BBS type '") + type + "'!");
    ReadDropFile(*format);
    if (doorArguments.node != 0) DoorState.nodeNumber = doorArguments.node;

    if (DoorState.lockedBaud != 0)
        ConWriteLn(TextFrom("\xFE Serial port locked at: ") + TextFromNumber(DoorState.lockedBaud));
}

void DoorStartup() {
    // From here on the console writes with the record's attribute; the record
    // takes the console's current one first.
    ConUseAttribute(&DoorState.textAttr);

    DoorState.multitasker = DetectMultitasker();
    AddExitProc(DoorShutdown);
    if (ConStartMode() == monochromeMode) DoorState.videoSegment = monoVideoSegment;

    ReadConfiguration();

    const int first = DoorState.userName.Find(blank);
    DoorState.firstName = DoorState.userName;
    if (first >= 0) DoorState.firstName.Truncate(static_cast<uint8_t>(first));

    if (doorArguments.lineArgument != 0) {
        int32_t line = 0;
        TextToNumber(ParamStr(doorArguments.lineArgument), line);      // not a number: line 0
        if (line < 0 || line > 15) StartupError(TextFrom("\xFE ERROR: Invalid Nonstandard IRQ!"));
        DoorState.irqLine = static_cast<int16_t>(line);
    }

    // A remote call: the caller's connection that the board handed over, and
    // never a call to nobody.
    const int16_t port = DoorState.comPort;
    if (DoorState.baudRate != 0 && port >= 1 && port <= 4) {
        if (doorArguments.handleGiven || doorArguments.handle >= 0)
            ComAttachHandle(port, doorArguments.handle,
                            uint8_t(doorArguments.handleKind | (doorArguments.utf8 ? lineUtf8 : 0)));
        if (!ComPortWired(port)) {
            const Text com = TextFrom("COM") + TextFromNumber(port);
            StartupError(TextFrom("\xFE ERROR: No connection on ") + com + ": set VELMORA_" + com +
                         " or give /H:handle!");
        }
    }

    ComOpen(DoorState.comPort);
    ComSetParams(DoorState.lockedBaud != 0 ? DoorState.lockedBaud : DoorState.baudRate, 8, 0, 1);

    uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
    DosGetTime(hour, minute, second, hundredths);
    DoorState.startHour = hour;
    DoorState.startMinute = minute;
    DoorState.startSecond = second;

    ConSetCheckSnow(false);
    DoorState.textAttr = 0x07;
    ConWindow(1, 1, screenColumns, screenRows);
    ConClrScr();
    ConWindow(1, 1, screenColumns, doorWindowBottom);
    DrawStatusLine(true);
    CallLogStart();
}

void DoorShutdown() {
    if (shutdownDone) return;
    shutdownDone = true;
    DoorSetColor(7, 0);
    ComClose();
    DoorState.textAttr = 0x07;
    ConWindow(1, 24, screenColumns, screenRows);
    ConClrScr();
}
