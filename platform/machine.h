// Machine services: what a real-mode DOS program gets from the PC, as plain
// functions with the machine's sizes and DOS's results. door/, runtime/, setup/
// and the console layer reach the machine through this header only.
// Two implementations, picked by the build: platform/hosted (the virtual PC on
// Linux) and platform/dos (real interrupts and port I/O).
//
// On the hosted target every call here is also the point at which a raised,
// unmasked interrupt line is delivered to its installed handler (when the
// interrupt flag is set), and a call that polls and finds nothing new lets the
// virtual PC sleep until the next event.
#pragma once

#include "platform/portab.h"
#include "platform/text.h"

// ---------------------------------------------------------------------------
// Program entry and exit
// ---------------------------------------------------------------------------

// The program itself (apps/): called once the machine is up. Returning from it
// ends the program with exit code 0.
void ProgramMain();

typedef void (*ExitProc)();
// Register a procedure to run when the program ends, however it ends (normal
// end, ExitProgram, a stop by the board's signal). Procedures run in reverse
// order of registration, each exactly once. At most 8.
void AddExitProc(ExitProc proc);
// End the program with an exit code: runs the exit procedures, then gives the
// machine back (terminal, connections) and terminates. Never returns.
NORETURN void ExitProgram(uint8_t code);

// Command line, as DOS's ParamCount/ParamStr: arguments separated by blanks.
uint8_t ParamCount();
// index 1..ParamCount(); 0 gives the program name; others give the empty text.
Text ParamStr(uint8_t index);

// What a program tells about itself, for --help, -h, --version and /? (its
// first argument on the hosted target, the command tail on DOS): the
// platform answers those before the machine comes up, writes the usage or
// "name version" on standard output and ends with exit code 0, the terminal
// untouched. apps/ defines AboutProgram; without one the arguments are the
// program's own.
struct ProgramAbout {
    const char* name;               // as typed: "velmora"
    const char* const* usage;       // the usage lines, ended by a null
    // false: a command-line tool. The hosted target then takes neither the
    // terminal nor a COM port (VELMORA_COMn and VELMORA_CONSOLE play no part);
    // it writes with StdOutLine and ReportLine.
    bool console;
    // Hosted: the log the program keeps by default ("velmora.log", see
    // LogLine), null for none.
    const char* logName;
};
const ProgramAbout* AboutProgram();

// The arguments as their values came, for switch values that may hold blanks.
// Hosted: the host's arguments as given (a shell's quotes kept a value with
// blanks in one); toEnd changes nothing. DOS: as ParamCount/ParamStr, the
// command tail split at blanks; with toEnd, the tail from the start of
// argument index to its end, blanks kept.
uint8_t ArgCount();
Text ArgText(uint8_t index, bool toEnd);

// A text typed by the sysop (an argument) in the PC character set. Hosted:
// UTF-8 converted to CP437; on a character with no CP437 form (or a byte that
// is no UTF-8) it stops there and gives that character's 1-based position.
// DOS: the bytes are CP437 already; 0.
uint16_t TypedToPc(const Text& typed, Text& pc);
// A text in UTF-8 from a board's file in the PC character set: each
// character CP437 lacks, each control code and each byte that is no UTF-8
// becomes '?'. Hosted: CP437 from Unicode. DOS: the bytes as they are (no
// board gives a DOS door UTF-8).
void Utf8ToPc(const Text& utf8, Text& pc);

// One line on standard output, for a command-line tool. DOS: handle 1 with
// CR LF. Hosted: the PC's characters as UTF-8, then a line feed.
void StdOutLine(const Text& line);

// One line of a report meant for standard output (an input/output error stop).
// DOS: written to handle 1 with CR LF. Hosted: to standard error, after the
// sysop's terminal is given back, never into a caller's stream.
void ReportLine(const Text& line);

// One line of the sysop's log of calls: the event's text, after the local date
// and time, the node and the process id. Hosted: appended to the file that
// VELMORA_LOG names, or with it unset to the program's own log (logName) in
// the directory LogBeside names, else the working directory; nothing when
// VELMORA_LOG is none. Each line is whole in one write in append mode, so that
// many nodes share one log. The log is opened without blocking and only as a
// regular file; one that cannot be opened is reported once through ReportLine
// and the call goes on. DOS: nothing.
void LogLine(int16_t node, const Text& event);
// Where the log is by default: beside dosFile (the configuration file, as the
// program finds it; where that directory does not exist, the working
// directory). The lines the machine writes itself (a setting or a handle it
// cannot use, before it ends with exit code 120-122) carry node. DOS: nothing.
void LogBeside(const Text& dosFile, int16_t node);
// The name of the board's stop signal that is ending the program ("SIGTERM"),
// empty when none is. DOS: always empty.
Text StopSignalName();

// The sysop's screen is no terminal (no console, or standard output is not
// a terminal): a start-up error is then also given to ReportLine, so that a
// board's log shows it. DOS: false (the screen is the PC's).
bool ScreenUnattended();
// The board asks that the sysop see no screen of this call: hosted, the
// terminal taken at start is given back in order (cursor below what it
// shows, its own modes again) unless VELMORA_CONSOLE names one; the PC's
// screen goes on in memory and ScreenUnattended turns true. DOS: nothing
// (the screen is the PC's).
void SysopScreenOff();
// The name the host gives a DOS path, for reports read outside the PC:
// hosted, the host path it maps to; DOS, the path itself.
Text HostPath(const Text& dosPath);

// ---------------------------------------------------------------------------
// COM ports' far sides
// ---------------------------------------------------------------------------

// How a board hands the caller's line over (ComAttachHandle's lineKind):
// bits that may be combined.
enum : uint8_t {
    lineTelnet = 0x01,   // the door speaks telnet on it (else the bytes are raw)
    lineUtf8 = 0x02,     // the caller's terminal speaks UTF-8
    lineDevice = 0x04,   // a serial line's terminal device, not a socket
    lineStdio = 0x08,    // standard input and output; the handle is not used
    lineWindows = 0x10,  // with lineDevice: a Windows handle of a serial port
};

// A board's line that this build can take over with ComAttachHandle, spoken
// as lineKind says. Hosted on Linux: every kind but lineWindows. DOS: none
// (its ports are the UARTs).
bool ComHandleServed(uint8_t lineKind);

// The caller's connection handed over by the board as an inherited
// descriptor (or handle): when no setting names that port's far side, it
// becomes it, spoken to as lineKind says.
// Hosted: a descriptor that is not open ends the program with one line on
// standard error and exit code 120, as a bad connection setting does.
// DOS: nothing (the port is the UART).
void ComAttachHandle(int16_t port, int32_t handle, uint8_t lineKind);
// The port (1-4) has a far side. DOS: always true.
bool ComPortWired(int16_t port);

// ---------------------------------------------------------------------------
// CPU: I/O ports, interrupt flag, interrupt vectors
// ---------------------------------------------------------------------------

uint8_t PortIn(uint16_t port);                 // IN AL, DX
void PortOut(uint16_t port, uint8_t value);    // OUT DX, AL
void InterruptsOff();                          // CLI
void InterruptsOn();                           // STI

// A hardware interrupt handler written in C++: entered with interrupts off,
// it returns normally; the platform's entry code saves and restores the
// registers and returns from the interrupt.
typedef void (*InterruptHandler)();
// A code address as the vector table holds it: segment in the high word,
// offset in the low word.
typedef uint32_t FarAddress;

FarAddress GetVector(uint8_t vector);                // DOS 35h
void SetVector(uint8_t vector, FarAddress address);  // DOS 25h
// The address to install for a handler: the platform's entry code for it.
FarAddress HandlerAddress(InterruptHandler handler);
// The program found work where no machine service sees it: a character taken
// from a ring that its interrupt handler fills. Polls that find nothing new
// let the hosted PC sleep until the next event; this says that the polls
// around it were not idle, so a burst in the ring is read at full speed.
// DOS: nothing.
void NotIdle();
// The program has nothing to do until an interrupt brings news (a received
// character, a key, the timer's tick at the latest): STI, then HLT, which
// wakes at the next interrupt. Under an emulator this is what gives the
// host's processor back. Hosted: one idle poll (the virtual PC sleeps until
// its next event once a few polls in a row found nothing), noted on the bench
// among the host calls as "STI HLT".
void HaltUntilInterrupt();

// How the serial driver lets its line go: at most budgetTicks tick changes
// for the UART's transmitter to run empty, then, once it is, settleTicks tick
// changes more for a far side that takes the last characters off the line
// after the transmitter shows empty. DOS: one second, then two ticks (DOSBox's
// modem hands its socket what the UART sent only once per emulated
// millisecond, so the last characters are still queued when the bit shows).
// Hosted: two seconds, then none (what has left the UART model's transmitter
// reaches its connection at the latest when the program ends).
struct LineDrain {
    uint16_t budgetTicks;
    uint16_t settleTicks;
};
LineDrain TransmitterDrain();

// ---------------------------------------------------------------------------
// Memory: BIOS data area (segment 0040h), text video memory (B800h, B000h)
// ---------------------------------------------------------------------------

uint8_t PeekByte(uint16_t segment, uint16_t offset);
uint16_t PeekWord(uint16_t segment, uint16_t offset);   // little-endian
void PokeByte(uint16_t segment, uint16_t offset, uint8_t value);
void PokeWord(uint16_t segment, uint16_t offset, uint16_t value);
// Block moves as 16-bit words (count in bytes, even).
void CopyFromMemory(uint16_t segment, uint16_t offset, void* dest, uint16_t count);
void CopyToMemory(uint16_t segment, uint16_t offset, const void* src, uint16_t count);

// Well-known places.
enum : uint16_t {
    biosDataSegment = 0x0040,
    biosTickOffset = 0x006C,          // double word, ticks since midnight, 18.2 Hz
    biosModeControlOffset = 0x0065,   // last value written to the CGA mode-control port
    colourVideoSegment = 0xB800,
    monoVideoSegment = 0xB000,
};

// ---------------------------------------------------------------------------
// BIOS video (int 10h) and keyboard (int 16h), speaker
// ---------------------------------------------------------------------------

uint8_t BiosVideoMode();                       // 10h/0Fh: AL (3 colour text, 7 monochrome)
uint16_t BiosGetCursorShape();                 // 10h/03h page 0: CX (start line high, end line low)
void BiosSetCursorShape(uint16_t shape);       // 10h/01h: CX; bit 13 set hides the cursor
void BiosGetCursorPos(uint8_t& column, uint8_t& row);  // 10h/03h page 0: DL, DH (0-based)
void BiosSetCursorPos(uint8_t column, uint8_t row);    // 10h/02h page 0 (0-based)

bool BiosKeyWaiting();                         // 16h/01h: ZF clear
uint16_t BiosReadKey();                        // 16h/00h: AH scan code, AL character; waits

void SpeakerBell();                            // the bell character's sound

// ---------------------------------------------------------------------------
// DOS files (int 21h). Results are DOS error numbers, 0 for success.
// ---------------------------------------------------------------------------

enum : uint16_t {
    dosOk = 0,
    dosFileNotFound = 2,
    dosPathNotFound = 3,
    dosTooManyOpenFiles = 4,
    dosAccessDenied = 5,
    dosInvalidHandle = 6,
    dosInvalidAccess = 12,
    dosInvalidDrive = 15,
    dosWriteProtected = 19,
    dosNotReady = 21,
    dosReadFault = 30,
    dosGeneralFailure = 31,
    dosSharingViolation = 32,
    dosFileExists = 80,
    // Not DOS's own: what a program reports when a write took fewer bytes
    // than given (the disk is full).
    dosDiskFull = 101,
};

// The name of an error number ("access denied"), empty for one without.
const char* DosErrorName(uint16_t error);
// The input/output error stop of a program: one report line, "what (error N:
// name); outcome", then the end with the error number as exit code.
NORETURN void IoErrorStop(const char* what, uint16_t error, const char* outcome);

enum : uint8_t { openRead = 0, openWrite = 1, openReadWrite = 2 };
enum : uint8_t { seekStart = 0, seekCurrent = 1, seekEnd = 2 };

// Paths are DOS paths ("C:\BBS\DOOR.SYS", "velmora.cfg"): on the hosted target
// drive letters map through settings and names match without regard to case;
// a plain host path is accepted as it is.
// Hosted, only regular files are opened or made, without waiting: a FIFO, a
// device or a directory gives dosAccessDenied.
uint16_t DosOpen(const Text& path, uint8_t mode, uint16_t& handle);              // 3Dh
uint16_t DosCreate(const Text& path, uint16_t& handle);                           // 3Ch: made anew, emptied
// 5Bh: made only when no file of that name is there (dosFileExists else), so
// that of two programs making it at once one gets it and the other is told.
uint16_t DosCreateNew(const Text& path, uint16_t& handle);
uint16_t DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t& done);  // 3Fh
uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done); // 40h
uint16_t DosSeek(uint16_t handle, int32_t offset, uint8_t origin, uint32_t& position);  // 42h
uint16_t DosClose(uint16_t handle);                                               // 3Eh
uint16_t DosDelete(const Text& path);                                             // 41h
uint16_t DosRename(const Text& from, const Text& to);                             // 56h: fails when `to` exists
// `to` (an existing file or a new name) takes the place and the contents of
// the complete file `from`, which goes. An existing `to` keeps its name's
// letter case and its attributes: DOS its attribute byte (43h; a read-only one
// refuses the replace with 5, as its delete would), hosted its permissions and,
// where the process may set it, its owner and group, in one atomic rename.
uint16_t DosReplace(const Text& from, const Text& to);

// ---------------------------------------------------------------------------
// DOS: clock, drive and directory, environment, programs, version
// ---------------------------------------------------------------------------

void DosGetTime(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths); // 2Ch
// The date and time of day in UTC, to the second. Hosted: the system clock
// (the test bench: its date at its clock). DOS: the PC's date (2Ah) and time
// (2Ch), which DOS keeps as local time.
struct UtcTime {
    uint16_t year;
    uint8_t month, day;                  // 1-12, 1-31
    uint8_t hour, minute, second;
};
void UtcNow(UtcTime& now);
uint8_t DosGetDefaultDrive();                          // 19h: 0 = A:
void DosSetDefaultDrive(uint8_t drive);                // 0Eh: 0 = A:
// 47h: the current directory of a drive (0 = default, 1 = A: ...), without the
// drive letter and without the leading backslash, as DOS gives it.
uint16_t DosGetCurrentDir(uint8_t drive, Text& path);
uint16_t DosChangeDir(const Text& path);               // 3Bh
// The value of an environment variable; false when it is not set.
bool DosGetEnv(const char* name, Text& value);
// 4B00h: run a program with a command tail and wait for it to end.
uint16_t DosExec(const Text& program, const Text& commandTail);
uint16_t DosVersion();                                 // 30h: major in the low byte, minor in the high byte

// Software interrupts with register values, for the multitasking hosts'
// installation checks and time-slice calls: 21h (AX = 2B01h), 2Fh (1600h,
// 1680h), 15h (101Ah, 1000h, 1025h). The results come back in the registers.
struct Registers {
    uint16_t ax, bx, cx, dx;
};
void SoftwareInterrupt(uint8_t vector, Registers& regs);
// The OS/2 2.1 idle call: DX = 0, AX = 1, STI, HLT followed by the bytes 35h CAh.
void Os2IdleCall();

// Wait the given milliseconds (the console layer's delay rests on it).
void DelayMs(uint16_t ms);
