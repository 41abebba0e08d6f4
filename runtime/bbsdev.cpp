// BBSDEV.DRP, the drop file of 2026: 19 lines of UTF-8, read by position (an
// empty line is an empty field). 1 version (1.x), 2 communications type,
// 3 its parameter, 4 the user's alias, 5 a user key, 6-7 the screen's size,
// 8 ANSI (Y/N), 9 RIP, 10 CTerm version, 11 the forced log-off (UTC, empty:
// none), 12 the terminal data's character set, 13 language, 14 board
// software, 15 board name, 16 sysop, 17 access level (a number, sysop,
// cosysop), 18 node, 19 a local display (Y/N).
// The format asks a door to refuse what it cannot use rather than guess, so
// every field the door uses must parse, or the start-up ends with a message
// that names the line. Only the hosted builds compile this file: no board
// hands the file to a DOS door (runtime/dos/bbsdev.cpp says so there).
#include "platform/machine.h"
#include "runtime/runtime.h"

namespace {

const uint8_t lineCount = 19;
const uint8_t shownFieldLength = 40;
const int16_t noLogoffMinutes = 999;

PROGRAM_DATA TextFile drp;
PROGRAM_DATA uint8_t linesRead;

NORETURN void FieldError(uint8_t line, const Text& what) {
    StartupError(TextFrom("\xFE ERROR in BBSDEV.DRP, line ") + TextFromNumber(line) + ": " + what + "!");
}

// A field as the messages show it: in the PC's characters, cut short.
Text Shown(const Text& field) {
    Text shown{};
    Utf8ToPc(field, shown);
    if (shown.length > shownFieldLength) {
        shown.Truncate(shownFieldLength - 3);
        shown.Append("...");
    }
    return TextFrom("'") + shown + "'";
}

Text NextLine() {
    ++linesRead;
    if (TextFileEof(drp) && drp.failure == 0)
        FieldError(linesRead, TextFrom("the file ends before it"));
    return ReadTextLine(drp);
}

char Lower(uint8_t ch) { return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch); }

// The field is the word, letter case aside.
bool IsWord(const Text& field, const char* word) {
    uint8_t i = 0;
    for (; i < field.length && word[i]; ++i)
        if (Lower(field.chars[i]) != word[i]) return false;
    return i == field.length && word[i] == 0;
}

bool YesNo(uint8_t line, const Text& field) {
    if (IsWord(field, "y")) return true;
    if (!IsWord(field, "n")) FieldError(line, Shown(field) + " is not Y or N");
    return false;
}

// Decimal digits only, within 0..limit.
bool Digits(const Text& field, int32_t limit, int32_t& value) {
    value = 0;
    if (field.Empty()) return false;
    for (uint8_t i = 0; i < field.length; ++i) {
        const uint8_t ch = field.chars[i];
        if (ch < '0' || ch > '9') return false;
        const int32_t digit = ch - '0';
        if (value > (limit - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

// Digits at [from, from + count) of the field, as a number.
bool DigitsAt(const Text& field, uint8_t from, uint8_t count, int32_t& value) {
    Text part{};
    part.Assign(field.chars + from, count);
    return from + count <= field.length && Digits(part, 9999, value);
}

// Days from 1970-01-01 to a date of the Gregorian calendar.
int32_t DaysFromCivil(int32_t year, int32_t month, int32_t day) {
    year -= month <= 2 ? 1 : 0;
    const int32_t era = (year >= 0 ? year : year - 399) / 400;
    const int32_t yearOfEra = year - era * 400;
    const int32_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int32_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

bool LeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// "YYYY-MM-DDTHH:MM:SSZ" as days since 1970 and seconds of that day.
bool ParseUtc(const Text& field, int32_t& days, int32_t& seconds) {
    static const uint8_t monthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (field.length != 20 || field.At(4) != '-' || field.At(7) != '-' || Lower(field.At(10)) != 't' ||
        field.At(13) != ':' || field.At(16) != ':' || Lower(field.At(19)) != 'z')
        return false;
    if (!DigitsAt(field, 0, 4, year) || !DigitsAt(field, 5, 2, month) || !DigitsAt(field, 8, 2, day) ||
        !DigitsAt(field, 11, 2, hour) || !DigitsAt(field, 14, 2, minute) || !DigitsAt(field, 17, 2, second))
        return false;
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || hour > 23 || minute > 59 ||
        second > 60)
        return false;
    if (month == 2 && day == 29 && !LeapYear(year)) return false;
    days = DaysFromCivil(year, month, day);
    seconds = hour * 3600 + minute * 60 + second;
    return true;
}

// Whole minutes from now to the forced log-off, rounded down; none already
// past (the call then ends at once).
int16_t MinutesToLogoff(const Text& field) {
    if (field.Empty()) return noLogoffMinutes;
    int32_t days = 0, seconds = 0;
    if (!ParseUtc(field, days, seconds))
        FieldError(11, Shown(field) + " is not a UTC time such as 2026-08-29T20:00:00Z");
    UtcTime now{};
    UtcNow(now);
    const int32_t dayDifference = days - DaysFromCivil(now.year, now.month, now.day);
    // Days beyond a year away hold no more minutes than 16 bits keep.
    if (dayDifference > 366) return 32767;
    if (dayDifference < -1) return 0;
    const int32_t left = dayDifference * 86400 + seconds - (now.hour * 3600 + now.minute * 60 + now.second);
    if (left <= 0) return 0;
    const int32_t minutes = left / 60;
    return static_cast<int16_t>(minutes > 32767 ? 32767 : minutes);
}

// The handle's line: a descriptor number (a Windows handle for winserial).
int32_t Handle(const Text& type, const Text& field) {
    int32_t handle = 0;
    if (!Digits(field, 0x7FFFFFFF, handle))
        FieldError(3, TextFrom("'") + type + "' needs a descriptor number, not " + Shown(field));
    return handle;
}

void NoParameter(const Text& type, const Text& field) {
    if (!field.Empty()) FieldError(3, TextFrom("'") + type + "' takes no parameter, not " + Shown(field));
}

// Lines 2 and 3: the caller's line, into DoorState and doorArguments.
void ReadLine(const Text& type, const Text& parameter) {
    uint8_t kind = 0;
    int32_t handle = 0;
    if (type.Is("local")) {
        NoParameter(type, parameter);
        DoorState.comPort = 0;
        DoorState.baudRate = 0;
        return;
    }
    if (type.Is("stdio")) {
        NoParameter(type, parameter);
        kind = lineStdio;
    } else if (type.Is("socket")) {
        handle = Handle(type, parameter);
    } else if (type.Is("serial")) {
        handle = Handle(type, parameter);
        kind = lineDevice;
    } else if (type.Is("winserial")) {
        kind = lineDevice | lineWindows;
        if (ComHandleServed(kind)) handle = Handle(type, parameter);
    } else if (!type.Is("uart") && !type.Is("fossil")) {
        FieldError(2, TextFrom("unknown communications type ") + Shown(type));
    }
    // uart and fossil name a DOS program's port: no board hands one to this door.
    const bool dosPort = type.Is("uart") || type.Is("fossil");
    if (dosPort || !ComHandleServed(kind))
        FieldError(2, TextFrom("type '") + type + "' is one this build of the door cannot serve");
    // The boards that hand a socket over speak the caller's protocol
    // themselves: the door's bytes go raw.
    DoorState.comPort = 1;
    DoorState.baudRate = 38400;
    doorArguments.lineKind = kind;
    if (!doorArguments.handleGiven) doorArguments.handle = handle;
}

// Line 12: false for the door's own CP437, true for UTF-8.
bool Utf8Terminal(const Text& field) {
    if (IsWord(field, "ibm437") || IsWord(field, "cp437")) return false;
    if (IsWord(field, "utf-8") || IsWord(field, "utf8")) return true;
    FieldError(12, TextFrom("unknown character set ") + Shown(field));
}

int16_t SecurityLevel(const Text& field) {
    if (IsWord(field, "sysop")) return 100;
    if (IsWord(field, "cosysop")) return 80;
    int32_t level = 0;
    if (!Digits(field, 32767, level))
        FieldError(17, TextFrom("access level ") + Shown(field) + " is not a number, sysop or cosysop");
    return static_cast<int16_t>(level);
}

// The file: /D:'s, else the one BBSDEV_DRP names, else BBSDEV.DRP in the
// configuration's directory.
void OpenDrp() {
    Text named{};
    if (!doorArguments.dropFileGiven && DosGetEnv("BBSDEV_DRP", named) && !named.Empty()) {
        if (!FileExists(named)) StartupErrorAbout(TextFrom("\xFE ERROR: "), named, named, " not found!");
        if (TextFileOpen(drp, named) != dosOk)
            StartupErrorAbout(TextFrom("\xFE ERROR opening file:  "), named, named, "!");
        return;
    }
    if (!FileExists(DropFilePath("BBSDEV.DRP"))) DropFileMissing();
    if (TextFileOpen(drp, DropFilePath("BBSDEV.DRP")) != dosOk) DropFileUnopened();
}

}  // namespace

void ReadBbsdevDrp() {
    OpenDrp();
    linesRead = 0;
    Text fields[lineCount];
    for (uint8_t i = 0; i < lineCount; ++i) {
        fields[i] = NextLine();
        if (drp.failure != 0) break;
    }
    if (TextFileClose(drp) != dosOk) DropFileUnread();

    // Line 1: 1, a point and digits.
    const Text& version = fields[0];
    bool versionOne = version.length >= 3 && version.At(0) == '1' && version.At(1) == '.';
    for (uint8_t i = 2; i < version.length && versionOne; ++i)
        versionOne = version.chars[i] >= '0' && version.chars[i] <= '9';
    if (!versionOne) FieldError(1, TextFrom("version ") + Shown(version) + " is not 1.x");

    ReadLine(fields[1], fields[2]);                                     // 2-3
    Text alias{};
    Utf8ToPc(fields[3], alias);                                         // 4
    if (alias.Empty()) FieldError(4, TextFrom("no alias"));
    DoorState.ansiEnabled = YesNo(8, fields[7]);                        // 8
    DoorState.minutesAllowed = MinutesToLogoff(fields[10]);             // 11
    if (Utf8Terminal(fields[11])) doorArguments.utf8 = true;            // 12
    DoorState.securityLevel = SecurityLevel(fields[16]);                // 17
    int32_t node = 0;
    if (!Digits(fields[17], 32767, node)) FieldError(18, TextFrom("node ") + Shown(fields[17]) + " is not a number");
    const bool localDisplay = YesNo(19, fields[18]);                    // 19

    DoorState.userName = alias;
    DoorState.alias = alias;
    DoorState.nodeNumber = static_cast<int16_t>(node);
    if (!localDisplay) SysopScreenOff();
}
