// The door runtime: everything a door needs from the start to the end of a
// call. One header of plain declarations, grouped by the file that defines them.
#pragma once

#include "platform/portab.h"
#include "platform/text.h"

// --- multitask.cpp: multitasking hosts ---------------------------------------

enum MultitaskerKind : uint16_t {
    mkNone = 0,
    mkDesqview = 1,
    mkWindows = 2,
    mkOs2v20 = 3,
    mkOs2v21 = 4,
};

extern MultitaskerKind multitaskerKind;
MultitaskerKind DetectMultitasker();
void ReleaseTimeSlice();
// One pass of a wait with nothing to do: the rest of the time slice to the
// host found at start-up, then a halt until the next interrupt, unless a
// receive interrupt came since the last halt ended (the wait's looks may have
// missed what it brought). Main program, interrupts on.
void IdleUntilInterrupt();

// --- doorstate.cpp: the one record of the call -------------------------------

struct DoorStateRecord {
    Text userName;
    Text firstName;
    Text location;
    Text phone;
    bool ansiEnabled;
    int16_t securityLevel;
    int32_t baudRate;            // 0: a local call
    int16_t minutesAllowed;
    Text bbsName;
    Text sysopName;
    int32_t lockedBaud;          // 0: the port is not locked
    Text dataPath;
    Text alias;
    bool errorCorrecting;
    int16_t nodeNumber;
    int16_t irqLine;             // 0: the port's standard line
    int16_t comPort;             // 1-4; anything else: no port
    uint16_t videoSegment;
    bool statusHelp;
    bool inChat;
    uint16_t startHour, startMinute, startSecond;
    MultitaskerKind multitasker;
    uint8_t textAttr;            // the console writes with this byte (ConUseAttribute)
};

extern DoorStateRecord DoorState;

// --- textfile.cpp: text files read line by line, records read whole ----------

// An open text file with its read buffer and its failure state: once a read
// has failed, later reads yield empty texts and 0 without touching the file,
// and TextFileClose reports the failure.
struct TextFile {
    uint16_t handle;
    bool open;
    uint16_t failure;            // 0, or the error of the first failed read
    bool atEnd;                  // end of file or ^Z reached
    uint16_t bufferPos, bufferCount;
    uint8_t buffer[128];
    bool bounded;                // a board's file: its lines and its size are bounded
    uint16_t lineTaken;          // characters taken since the last line end
    uint32_t taken;              // characters taken since the open
};

// DOS error numbers and run-time errors the runtime reports.
enum : uint16_t {
    errorReadPastEnd = 100,
    errorDiskFull = 101,
    errorInvalidNumber = 106,
    // A bounded text file's failures: a line or the file longer than a
    // board's file can be.
    errorLineTooLong = 200,
    errorFileTooLarge = 201,
};

// The bounds of a board's text file (the configuration, a drop file): such a
// file is a few hundred bytes, so a longer one is no such file, and reading it
// stops there instead of passing over its rest.
enum : uint32_t {
    boundedLineLength = 4096,
    boundedFileSize = 65536,
};

uint16_t TextFileOpen(TextFile& file, const Text& path);   // for reading; DOS error
// The same for a board's text file: a file larger than boundedFileSize, or a
// line (CR or LF ends one) longer than boundedLineLength, puts it in the
// failure state with errorFileTooLarge or errorLineTooLong; the reads stop
// there and TextFileClose reports it.
uint16_t TextFileOpenBounded(TextFile& file, const Text& path);
uint16_t TextFileClose(TextFile& file);                    // the first failure, else the close's result
bool TextFileEof(TextFile& file);
// The next character of the file without taking it: false at the end of the
// file, at a ^Z, in the failure state, or when the disk cannot be read (which
// puts the file in the failure state).
bool TextFilePeek(TextFile& file, uint8_t& ch);
void TextFileTake(TextFile& file);       // past the character TextFilePeek gave
// A whole record of size bytes at a byte position of an open file, and the
// file closed: the first error (errorReadPastEnd for a short record), else
// the close's result.
uint16_t ReadRecordAndClose(uint16_t handle, int32_t position, uint8_t* record, uint16_t size);
// Report an input/output error that nothing else reports: one line for
// standard output, then the end of the program with the error number as exit
// code (the exit procedures run).
NORETURN void InputOutputError(uint16_t error, const Text& fileName);

// --- display.cpp: text file display --------------------------------------------

void DisplayTextFile(const Text& name, bool paged);

// --- startup.cpp: start-up, configuration, shutdown, shared readers ----------

// What the command line holds after the configuration file: the switches, in
// any place and letter case, and the first other argument (the interrupt line
// or /L).
struct DoorArguments {
    Text dropFile;               // /D:, a file (else it names the directory)
    int16_t node;                // /N: 1-255; 0: none given
    bool handleGiven;            // /H:
    int32_t handle;              // the caller's descriptor (/H:, DOOR32.SYS line 2); -1: none
    bool utf8;                   // /UTF8: the caller's terminal speaks UTF-8
    uint8_t lineArgument;        // its index, 0: none
    bool dropFileGiven;          // /D: was given (a file or a directory)
    uint8_t lineKind;            // how the handle's line is spoken: lineTelnet, or raw (0), on a device (lineDevice)
};
extern DoorArguments doorArguments;

void DoorStartup();
void DoorShutdown();
void ReadConfiguration();
Text UpperText(const Text& text);
NORETURN void StartupError(const Text& message);
// A start-up error that names a file: before + shown + after on the sysop's
// screen, before + the file's host path + after where the report goes.
NORETURN void StartupErrorAbout(const Text& before, const Text& shown, const Text& dosFile, const char* after);
Text ReadTextLine(TextFile& file);
int32_t ReadNumberLine(TextFile& file);
void SkipLines(TextFile& file, uint16_t count);
int16_t PortDigit(const Text& line);
bool FileExists(const Text& name);
// A whole text as a number: leading blanks, an optional sign, then decimal
// digits or $ and hexadecimal digits, nothing after them, within 32 signed
// bits. False (value 0) for anything else.
bool TextToNumber(const Text& text, int32_t& value);

// --- calllog.cpp: the door log -------------------------------------------------

// How a call ends; the first one given counts.
enum CallEnding : uint8_t {
    ceNormal,
    ceCarrierLost,
    ceTimeLimit,
    ceIdleLimit,
    ceSysopKey,
};

// The board type of the configuration's first line, for the start line.
void CallLogBoard(const Text& boardType);
// The start line; from here on every way out writes the end line.
void CallLogStart();
void CallLogTerminal(bool rip);
void CallLogEnding(CallEnding ending);
// An input/output error stop, with the file it concerns.
void CallLogFileError(uint16_t error, const Text& fileName);
// Before the start only: the start-up error, the one line of such a call.
void CallLogStartupError(const Text& message);

// --- dropfiles.cpp, pcboard.cpp: the boards' drop files ----------------------

// One row per drop-file format: what the dispatch, the messages and the
// tests share. What only one format has (PCBoard's USERS file, RBBS's node
// names) stays in its reader.
struct DropFormat {
    const char* type;            // the configuration's first line, upper case
    const char* board;           // the board software
    const char* testedName;      // tested for existence in dataPath
    const char* openedName;      // then opened
    const char* shownName;       // in the messages; also the fixture's name
    void (*read)();
};
extern const DropFormat dropFormats[];
extern const uint8_t dropFormatCount;
// The row of a type (upper case), null for none.
const DropFormat* FindDropFormat(const Text& type);
// Read the drop file of a format into DoorState, or end with its message.
void ReadDropFile(const DropFormat& format);

void ReadDoorSys();
void ReadDorinfoDef();
void ReadChainTxt();
void ReadTribbsSys();
void ReadCallinfoBbs();
void ReadSfdoorsDat();
void ReadPcboardSys();
void ReadDoor32Sys();
// BBSDEV.DRP (runtime/bbsdev.cpp); the DOS door refuses the type
// (runtime/dos/bbsdev.cpp).
void ReadBbsdevDrp();
Text TrimBlanks(const Text& text);
// The path of the format's own file: the /D: file, else dataPath + its name.
Text DropFilePath(const char* name);
// Start-up errors about a drop file, named as the messages show it: the
// format's own file (null), or another file in dataPath ("USERS"): missing,
// cannot be opened, a read failed (the common wording).
NORETURN void DropFileMissing(const char* otherFile = nullptr);
NORETURN void DropFileUnopened(const char* otherFile = nullptr);
NORETURN void DropFileUnread(const char* otherFile = nullptr);

// --- com.cpp: serial port driver ---------------------------------------------

extern bool ctsFlow;
extern bool xonXoffFlow;
void ComOpen(int16_t port);
void ComClose();
void ComSetParams(int32_t speed, int16_t dataBits, int16_t parity, int16_t stopBits);
void ComSetSpeed(int32_t speed);
void ComSetLineFormat(int16_t dataBits, int16_t parity, int16_t stopBits);
void ComSetFifo(int16_t triggerLevel);
bool ComCharReady();
uint16_t ComReadChar();          // 0-255, or FFFFh when the ring is empty
void ComSendChar(uint8_t ch);
bool ComCarrier();
void ComReceiveInterrupt();      // entered by the hardware only
uint16_t ComInterruptCount();    // receive interrupts taken so far, wrapping

// --- output.cpp: console output to both ends --------------------------------

void DoorWrite(const Text& text);
void DoorWrite(const char* text);
void DoorWriteLn(const Text& text);
void DoorWriteLn(const char* text);
void DoorSetColor(int16_t foreground, int16_t background);
int16_t CurrentForeground();
int16_t CurrentBackground();
void DoorClearScreen();
void DoorGotoXY(int16_t x, int16_t y);
Text AnsiColorSequence(uint8_t attr);
void RemoteWrite(const Text& text);
void LocalWrite(const Text& text);
void LocalSetColor(int16_t foreground, int16_t background);

// --- ansi.cpp: local ANSI interpreter ----------------------------------------

void AnsiInterpret(uint8_t ch);
bool IsDigit(uint8_t ch);
// The leading decimal number of text (16-bit unsigned, wrapping); the digits
// are removed from text, the rest stays.
uint16_t TakeNumber(Text& text);

// --- keyinput.cpp: key wait, time limit, carrier watch -----------------------

uint8_t DoorReadKey();
int16_t MinutesLeft();

// --- probe.cpp: terminal probes ------------------------------------------------

int16_t WaitCallerKey(uint16_t seconds);
bool ProbeAnsi();
bool ProbeRip();

// --- status.cpp: status line and screen save ---------------------------------

extern uint8_t shellScreen[4000];
extern uint8_t chatScreen[4000];
extern uint8_t chatLineBuffer[640];
void DrawStatusLine(bool clearFirst);
// The time of day in whole seconds since midnight, and the seconds from such a
// time to now: a reference after now was yesterday's.
int32_t SecondsOfDay();
int32_t SecondsSince(int32_t reference);
int16_t MinutesOn();
void HideCursor();
void ShowCursor();
void SaveScreenRect(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t* buffer);
void RestoreScreenRect(int16_t x1, int16_t y1, int16_t x2, int16_t y2, const uint8_t* buffer);
void RepaintScreen(const uint8_t* image, int16_t column, int16_t row, int16_t foreground, int16_t background);

// --- sysop.cpp: sysop keys and DOS shell -------------------------------------

uint8_t SysopKey();

// --- chat.cpp: chat mode -------------------------------------------------------

void ChatMode();
void ChatScrollArea(int16_t side);
void ChatWordWrap(Text& line, Text& rest, uint8_t ch);
void ChatLineWrap(uint8_t ch);
