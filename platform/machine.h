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

// One line of a report meant for standard output (an input/output error stop).
// DOS: written to handle 1 with CR LF. Hosted: to standard error, after the
// sysop's terminal is given back, never into a caller's stream.
void ReportLine(const Text& line);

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
};

enum : uint8_t { openRead = 0, openWrite = 1, openReadWrite = 2 };
enum : uint8_t { seekStart = 0, seekCurrent = 1, seekEnd = 2 };

// Paths are DOS paths ("C:\BBS\DOOR.SYS", "velmora.cfg"): on the hosted target
// drive letters map through settings and names match without regard to case;
// a plain host path is accepted as it is.
uint16_t DosOpen(const Text& path, uint8_t mode, uint16_t& handle);              // 3Dh
uint16_t DosCreate(const Text& path, uint16_t& handle);                           // 3Ch: made anew, emptied
uint16_t DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t& done);  // 3Fh
uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done); // 40h
uint16_t DosSeek(uint16_t handle, int32_t offset, uint8_t origin, uint32_t& position);  // 42h
uint16_t DosClose(uint16_t handle);                                               // 3Eh
uint16_t DosDelete(const Text& path);                                             // 41h
uint16_t DosRename(const Text& from, const Text& to);                             // 56h: fails when `to` exists

// ---------------------------------------------------------------------------
// DOS: clock, drive and directory, environment, programs, version
// ---------------------------------------------------------------------------

void DosGetTime(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths); // 2Ch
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
