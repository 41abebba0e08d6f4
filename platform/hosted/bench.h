// The test bench: the virtual PC under the control of a test. The clock is the
// bench's (a delay or an idle wait moves it at once to the next event), each
// COM port's far side is a test endpoint, keys come from a queue, and exit is
// captured. BenchPowerOn puts the machine and every PROGRAM_DATA variable of the
// program back to program-load state, so each test starts as a fresh program.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

struct BenchOptions {
    std::vector<std::string> args;              // command line after the program name
    uint8_t hour = 12, minute = 0, second = 0;  // time of day at power-on
    uint16_t year = 2026;                       // the date at power-on (UtcNow: the clock is UTC)
    uint8_t month = 8, day = 29;
    uint8_t videoMode = 3;                      // 7: monochrome
    uint8_t cursorColumn = 1, cursorRow = 1;    // BIOS cursor at power-on, 1-based
    // COM1-COM4: true gives the port a UART with a bench endpoint (carrier and
    // CTS present); false leaves no UART at that address.
    bool com[4] = {true, true, true, true};
    bool comFifo = true;                        // 16550 (FIFO) or 16450 (none)
    int comIrq[4] = {0, 0, 0, 0};               // 0: the port's standard line, else 1-15
    std::map<std::string, std::string> env;     // environment (COMSPEC ...)
    bool unattended = false;                    // the sysop's screen is no terminal (ScreenUnattended)
    // Multitasking host to pose as: 0 none, 1 DESQview, 2 Windows enhanced
    // mode, 3 OS/2 2.0, 4 OS/2 2.1. windowsAnswer is AL for 2Fh/1600h;
    // dosVersion is what 21h/30h answers (major low byte, minor high byte).
    int host = 0;
    uint8_t windowsAnswer = 0x00;
    uint16_t dosVersion = 0x0006;
    std::string programName = "C:\\PROGRAM.EXE";   // ParamStr(0)
    // The serial driver's drain at its end (TransmitterDrain): the hosted
    // build's by default; the DOS build's is 18 and 2.
    uint16_t drainBudgetTicks = 36, drainSettleTicks = 0;
    // A run whose program is still going after this much bench time (a wait
    // nothing will end) is stopped: BenchRun returns -2, with a line on stderr.
    uint64_t runLimitMs = 24ull * 3600 * 1000;
};

void BenchPowerOn(const BenchOptions& options = BenchOptions());
// The options of the last power-on.
const BenchOptions& BenchCurrentOptions();
// Run part of the program. Returns the exit code when the program ended inside
// (ExitProgram, after its exit procedures ran), -1 when body returned, -2 when
// the run limit stopped it.
int BenchRun(const std::function<void()>& body);
// How often the exit procedures have run since power-on (0 or 1).
int BenchExitProcsRun();

// Clock
uint64_t BenchNowMs();                          // ms since power-on
void BenchAdvanceMs(uint64_t ms);
// An action at a time on the bench clock (ms since power-on): a key, bytes,
// a carrier drop. It runs when the clock reaches it, inside the program's wait.
void BenchAt(uint64_t ms, std::function<void()> action);
void BenchSetTime(uint8_t hour, uint8_t minute, uint8_t second);

// COM far side, port 1-4
void BenchComFeed(int port, const std::string& bytes);   // the caller types
std::string BenchComTake(int port);                      // what the program sent since the last take
void BenchComCarrier(int port, bool present);
void BenchComCts(int port, bool present);
void BenchComHold(int port, bool full);                  // far side takes nothing while full
std::string BenchComPending(int port);                   // fed bytes the UART has not taken yet
// The UART's line settings as the far side sees them.
uint32_t BenchComSpeed(int port);                        // bits per second, 0 when the divisor is 0
uint8_t BenchComLineControl(int port);
bool BenchComDtr(int port);
bool BenchComRts(int port);

// Handles given to ComAttachHandle since power-on, as "COM1 fd 5" (telnet;
// " raw" when not, then " device", " utf8"; "COM1 stdio" for standard input/output).
// A port without a UART that was given a handle counts as wired.
std::vector<std::string> BenchAttachedHandles();
// The board turned the sysop's screen off (SysopScreenOff) and no
// VELMORA_CONSOLE in the bench's environment kept it: ScreenUnattended is
// true from then on.
bool BenchScreenTurnedOff();

// Keyboard: a PC key code, scan << 8 | character (F1 = 0x3B00, Enter = 0x1C0D)
void BenchKey(uint16_t pcKey);
void BenchType(const std::string& text);                 // printable ASCII and \r, with scan codes

// Screen (1-based screen coordinates)
std::string BenchRowText(int row);                       // the 80 characters of a row
uint8_t BenchCellChar(int column, int row);
uint8_t BenchCellAttr(int column, int row);
void BenchCursor(int& column, int& row, bool& visible);  // BIOS cursor, 1-based
int BenchBells();                                        // bells sounded since power-on
std::vector<std::pair<uint16_t, uint8_t>> BenchPortWrites(uint16_t first, uint16_t last);  // logged OUTs to a port range
// The same OUTs, each with the interrupt flag as it was at the write.
struct BenchPortWrite {
    uint16_t port;
    uint8_t value;
    bool interruptsOn;
    bool operator==(const BenchPortWrite& o) const {
        return port == o.port && value == o.value && interruptsOn == o.interruptsOn;
    }
};
std::vector<BenchPortWrite> BenchPortWritesWithFlag(uint16_t first, uint16_t last);

// Files: the scratch directory is drive C:'s root and the current directory.
std::string BenchDir();
// The host's name of a file in the scratch directory, in the host's own
// separators (what a report that names it by its host path says).
std::string BenchHostPath(const std::string& name);
void BenchWriteFile(const std::string& name, const std::string& bytes);
std::string BenchReadFile(const std::string& name);
bool BenchFileExists(const std::string& name);
// From now until the next power-on (or BenchDiskFull(false)), a disk that
// takes nothing: every write to a file is done with 0 bytes, as on a full disk.
void BenchDiskFull(bool full);

// Reports given with ReportLine since power-on.
std::vector<std::string> BenchReports();

// Program execution: called for DosExec instead of running anything; returns
// DOS's result for the call.
void BenchOnExec(std::function<uint16_t(const std::string& program, const std::string& tail)> handler);

// Multitasking host calls seen since power-on, as "2F:1680", "15:1000", "HLT".
std::vector<std::string> BenchHostCalls();
