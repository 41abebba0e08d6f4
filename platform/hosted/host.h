// What a host gives the virtual PC: its clock, a wait on the lines, the
// sysop's terminal and the board's stop, and the stop signals themselves.
// The virtual PC (platform/hosted) calls these and nothing of the host's
// system; each host (platform/linux, platform/windows) defines them all,
// together with the host's parts declared in hosted.h (the sysop's terminal,
// the DOS services, the log) and the connections' forms (connection.h).
#pragma once

#include <stdint.h>

#include <string>

// Something the idle wait can sleep on: a descriptor on Linux, a handle (an
// event, a waitable object) on Windows.
typedef intptr_t Waitable;
constexpr Waitable noWaitable = -1;

struct WaitItem {
    Waitable source;
    // Linux: wait for the descriptor to take bytes rather than to have them.
    // Windows: the handle is signalled for what it stands for either way.
    bool forWriting;
};

// The program's arguments as UTF-8, as the settings and the typed texts are
// read (Windows gives them in its own character set: they are taken again from
// its UTF-16 command line). Linux: as they are.
void HostArguments(int& argc, char**& argv);

// At the start of a real run, before the program opens anything of its own:
// what the host notes of the process as it was started (Linux: the
// descriptors it inherited) and how closely its sleeps keep their deadlines.
void HostRunStart();
// The handle was the process's when it started (a board's handed-over line),
// never one the program opened itself since (its stop pipe, the sysop's
// terminal, its log), whatever number that took.
bool HostHandleInherited(int32_t handle);
// What the host calls such a number: "descriptor" (Linux), "handle" (Windows).
extern const char hostHandleName[];
// The kinds of handed-over line (ComAttachHandle's lineKind) the host serves.
bool HostServesLine(uint8_t lineKind);

// Microseconds on a clock that never goes back.
uint64_t HostMonotonicMicros();
// The local time of day now, in microseconds since midnight.
uint64_t HostTimeOfDayMicros();

// Sleep until one of the items is ready, the host's own news comes (a key on
// the sysop's terminal, the board's stop), or timeoutMicros have passed.
void HostIdleWait(const WaitItem* items, int count, uint64_t timeoutMicros);
// Wait for one item alone, at most timeoutMs (0: only a look); true when it
// is ready.
bool HostWaitFor(WaitItem item, int timeoutMs);

// The handlers of the board's stop (the stop signals on Linux; Ctrl-C,
// Ctrl-Break, the console closed, log-off and shut-down on Windows): each
// calls MachineStopRaised and wakes HostIdleWait. A fault in the program gives
// the sysop's terminal back before the program dies.
void HostStopsInstall();
// From a stop handler (a signal handler, or the console's control thread):
// the stop's number, which the next heartbeat acts on.
void MachineStopRaised(int stop);
// "SIGTERM", or "signal N" where the system has no name for it.
std::string HostSignalName(int signal);

// The bench's full disk: from now until HostDiskFull(false), every write to a
// file takes nothing, as on a disk with no room left (Linux: the file size
// limit at nothing; Windows: the file layer's writes answer as WriteFile does
// on a full disk).
void HostDiskFull(bool full);

// The log's file (platform/hosted/log.cpp writes its lines): a regular file
// opened to append, made when it is not there, never waited on; anything
// else (a pipe, a device, a directory) is refused: noHostLog with the reason.
typedef intptr_t HostLog;
constexpr HostLog noHostLog = -1;
HostLog HostLogOpen(const std::string& path, std::string& reason);
// The whole line in one write, whatever the other writers of the file do.
void HostLogWrite(HostLog log, const std::string& line);
void HostLogClose(HostLog log);
// The path of a file named name in the directory of the host file beside,
// where that directory is there; else in the working directory.
std::string HostPathBeside(const std::string& beside, const char* name);

struct HostDateTime {
    int year, month, day, hour, minute, second;
};
// The local date and time now.
HostDateTime HostLocalTime();
unsigned long HostProcessId();

// The source is the same file as standard error.
bool HostIsStandardError(Waitable source);

// A file the DOS services opened (platform/hosted/dosfiles.cpp keeps it in
// DOS's handle table): a descriptor on Linux, a HANDLE on Windows.
typedef intptr_t HostFile;
constexpr HostFile noHostFile = -1;
// One read of at most count bytes: the count read, 0 at the file's end, or -1
// for a fault (an interrupted read is tried again).
int32_t HostFileRead(HostFile file, void* buffer, uint16_t count);
// One write of at most count bytes: the count written, hostWriteDiskFull when
// the disk has no room (or the bench's full disk is on), or -1 for another fault.
constexpr int32_t hostWriteDiskFull = -2;
int32_t HostFileWrite(HostFile file, const void* buffer, uint16_t count);
// The file ends at its current position.
bool HostFileTruncateHere(HostFile file);
// The file's current position, or its size when atEnd.
bool HostFileWhere(HostFile file, bool atEnd, uint64_t& position);
bool HostFileSeekTo(HostFile file, uint32_t position);
void HostFileClose(HostFile file);
