// The hosted virtual PC's own interfaces between its parts, grouped by the file
// that defines them. Nothing above platform/ includes this header.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/hosted/host.h"

class Connection;

// --- machine.cpp: start, the one clock, heartbeat and idle, exit -------------

enum class MachineMode { real, bench };
extern MachineMode machineMode;

// Real run: read the settings (VELMORA_COMn, VELMORA_CONSOLE, VELMORA_DRIVE_x),
// wire the ports, take the sysop's terminal, install the signal handlers. A
// setting that cannot be used ends the process here with one line on standard
// error and the setting's exit code, before the terminal or a caller is touched.
void MachineStart(int argc, char** argv);
// A command-line tool's run: the clock, the command line and the drive
// settings only; no terminal, no COM port, no signal handlers.
void MachineStartTool(int argc, char** argv);

// Microseconds since midnight of the day the machine started; it goes on
// counting past midnight. Real: the system clock. Bench: the bench's clock.
uint64_t ClockMicros();

// At the start of every machine service: pumps the connections and the
// terminal when due, delivers a pending interrupt when the flag is set, acts on
// a stop signal, keeps the sysop's screen fresh.
void MachineHeartbeat();
// A polling service found nothing new (key test, status register, tick word,
// time of day). After a few in a row the machine sleeps until the next event:
// a key, a byte, a line change, the next timer tick.
void MachineIdlePoll();
// Something the program may be waiting for happened.
void MachineActivity();

// The number of the stop signal that ended the run (its shutdown begun for
// it), 0 when none did.
int MachineEndingSignal();
// A stop signal has come and not yet been acted on: its number, else 0.
int MachineStopPending();

// Standard error is the caller's line (the same file as a connection's
// descriptor, standard input or output for a stdio caller): reports must not
// be written there.
bool StandardErrorIsCaller();
// Ends the process after the exit procedures have run (ExitProgram's tail).
[[noreturn]] void MachineTerminate(int code);

// The time of the next timer tick after the given clock time (microseconds).
uint64_t ClockNextTick(uint64_t clockMicros);
// A device met a mode it does not model: noted once per text (on standard
// error on the bench or with VELMORA_TRACE set) and otherwise ignored.
void MachineNote(const char* device, const char* what);
// Program-load state of the processor side: interrupt flag set, every vector
// on the BIOS's default handler (after MemoryReset), no exit procedures.
void MachineReset();
// ParamStr(0) and the arguments, split at blanks as DOS does.
void MachineSetCommandLine(const std::string& program, const std::vector<std::string>& args);
// A device's far side has news: pump at the next heartbeat.
void MachinePumpSoon();
bool MachineInterruptFlag();

// --- pic8259.cpp -------------------------------------------------------------

void PicReset();
// An interrupt request line 0-15 (8-15 on the second controller, cascaded on
// line 2 of the first) is raised or lowered by a device.
void PicSetLine(int irq, bool raised);
// The vector of the interrupt the controllers present to the CPU now, or -1.
// Acknowledging marks it in service.
int PicPendingVector();
void PicAcknowledge();
// The line (0-15) of the interrupt acknowledged last, -1 before the first.
int PicLastAcknowledgedIrq();
// The port bus's handlers for 20h-21h and A0h-A1h.
uint8_t PicPortRead(uint16_t port);
void PicPortWrite(uint16_t port, uint8_t value);

// --- uart16550.cpp -----------------------------------------------------------

void UartResetAll();
// Wire COM1-COM4 (index 0-3) to a connection; null means no UART at that
// address (reads FFh, writes vanish). The UART does not own the connection.
// fifo false: a 16450 (no FIFOs; FIFO control writes do nothing).
void UartAttach(int index, Connection* connection, bool fifo = true);
// The interrupt request line a COM port's card drives (1-15; anything else:
// the port's standard line, 4 for COM1 and COM3, 3 for COM2 and COM4).
void UartSetIrq(int index, int irq);
// The board has told the program to stop: CTS reads present and DCD absent
// from now on, and what a stalled far side has not taken a second from now is
// lost, so that no stalled or flow-controlled caller holds the shutdown up.
void UartLetGo();
// Move bytes between the UARTs and their connections as far as each side can
// take them; recompute the interrupt lines.
void UartPumpAll();
// A real run's sent bytes still on their way: to the connections, as far as
// they take them now (before the machine sleeps).
void UartFlushAll();
// The same, waiting up to patienceMs for a connection that is full (at exit,
// so the last screen reaches a caller who is still reading).
void UartFinishAll(int patienceMs);
// What the idle wait should watch for the UARTs now: at most max items, their
// number returned.
int UartWaitSet(WaitItem* items, int max);
// The earliest clock time at which a UART's state changes by itself (the
// receiver's character time-out); false when none is due.
bool UartNextDeadline(uint64_t& clockMicros);
// The port bus's handlers for the four UARTs' 8 registers each.
uint8_t UartPortRead(uint16_t port);
void UartPortWrite(uint16_t port, uint8_t value);

// --- cga.cpp: the display adapter's ports (3D4h-3DAh colour, 3B4h-3BAh mono) --

void CgaReset(uint8_t videoMode);
uint8_t CgaPortRead(uint16_t port);
void CgaPortWrite(uint16_t port, uint8_t value);
// The mode-control register's video-enable bit (a program blanks the screen
// while it copies video memory with snow checking on).
bool DisplayEnabled();

// --- memory.cpp: BIOS data area, video memory, cursor, keyboard buffer -------

void MemoryReset(uint8_t videoMode);
// The 4000 bytes of the screen in use (B800h, or B000h in mode 7).
const uint8_t* DisplayMemory();
// Bumped on every change of video memory or of the BIOS cursor.
uint32_t DisplayChangeCount();
void DisplayCursor(uint8_t& column, uint8_t& row, bool& visible);   // 0-based
// The keyboard's side of the BIOS key buffer: scan code << 8 | character.
void KeyboardPush(uint16_t pcKey);
bool KeyboardEmpty();
// Bells sounded (SpeakerBell, a full key buffer) that the terminal has not
// yet given to the sysop: returns their number and forgets them.
int DisplayTakeBells();
uint32_t MemoryBellsSounded();          // since MemoryReset
// The interrupt vector table and the BIOS data area, 0000:0000-0000:04FF.
uint8_t* LowMemory();
// The BIOS's list of serial ports (0040:0000) and the equipment word's count.
void MemorySetComPort(int index, uint16_t base);

// --- terminal.cpp, keydecode.cpp: the sysop's terminal -----------------------

// Take the sysop's terminal named by a VELMORA_CONSOLE value ("" = default,
// "tty", "none", a tty path). stdioCaller: standard input/output carry a
// caller, so they are not the sysop's. False with a reason when unusable.
bool TerminalOpen(const std::string& setting, bool stdioCaller, std::string& error);
// TerminalOpen's judgement of the setting, without taking the terminal.
bool TerminalCheck(const std::string& setting, bool stdioCaller, std::string& error);
int TerminalReadFd();                 // -1 without a terminal
void TerminalPump();                  // decode waiting input into KeyboardPush
// Deadline of a partial key sequence (a lone ESC waiting to be the Esc key);
// false when none is pending.
bool TerminalPendingDeadline(uint64_t& clockMicros);
void TerminalRender();                // changed cells and the cursor, now
void TerminalSuspend();               // normal mode, for a program run by DosExec
void TerminalResume();                // raw mode again, whole screen redrawn
void TerminalClose();                 // last picture, cursor below it, normal mode
// The terminal given back without a last picture: the cursor below what
// was drawn, its modes again. quiet: not one byte written (it is the
// caller's line now).
void TerminalGiveBack(bool quiet);
// Standard input/output become the caller's: the terminal is given back,
// quietly, when it is theirs.
void TerminalLeaveCallersLine();
void TerminalEmergencyRestore();      // from a crash signal: async-signal-safe
bool TerminalShown();                 // the sysop's screen is on a terminal

// --- dosfiles.cpp, dos.cpp ---------------------------------------------------

// VELMORA_DRIVE_x settings; false with a reason when one is unusable.
bool DriveSettingsInit(std::string& error);
// Map a DOS path to a host path (drive letters, backslashes, case-insensitive
// match of every existing component). False: the drive is not mapped.
bool MapDosPath(const std::string& dosPath, std::string& hostPath);
void DosReset();                      // close files, drive and directory as at start
void ReportsFlush();                  // print the reports kept by ReportLine

// --- log.cpp: the log of calls ---------------------------------------------------

// The log closed; the next line opens it again (a bench power-on).
void LogReset();
// The program's own log by default (ProgramAbout's logName), null for none:
// set by the program's entry before the machine starts.
void LogKeep(const char* logName);
// A setting or handle the program cannot use, as the line of the program's own
// log (none but the door keeps one): message is its report without the
// program's name; code the exit code that follows. running: the machine is up
// (a failed log's report goes through ReportLine), else straight to standard
// error, as the setting's own report.
void LogSettingError(int code, const std::string& message, bool running);

// --- bench.cpp: the bench's side of the clock and of exit --------------------

uint64_t BenchClockMicros();          // ClockMicros on the bench
// Move the bench clock to clockMicros, running the BenchAt actions due on the
// way, each at its own time. Past the options' run limit inside BenchRun, the
// run ends there (BenchRun returns -2).
void BenchAdvanceTo(uint64_t clockMicros);
// The clock time of the next BenchAt action; false when none is scheduled.
bool BenchNextAction(uint64_t& clockMicros);
// ExitProgram's tail on the bench: back into BenchRun with the code.
[[noreturn]] void BenchExit(int code);
// The bench's side of ComAttachHandle, ComPortWired and ScreenUnattended.
void BenchComAttach(int port, int32_t handle, uint8_t lineKind);
bool BenchComWired(int port);
bool BenchCurrentUnattended();
// SysopScreenOff on the bench (its environment's VELMORA_CONSOLE may keep it).
void BenchSysopScreenOff();
// Every OUT, for BenchPortWrites.
void BenchNotePortWrite(uint16_t port, uint8_t value);
