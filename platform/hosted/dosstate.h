// What the hosted DOS services share between their files: dos.cpp (clock,
// environment, hosts, reports), and the host's dosfiles.cpp (paths, drives,
// handles), exec.cpp (programs), log.cpp and bench_dos.cpp (the bench's view of
// them). Nothing outside these includes it.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/hosted/host.h"

// The environment the DOS services answer from: the process's on a real run,
// the bench's options on the bench.
struct DosWorld {
    bool bench = false;
    std::map<std::string, std::string> env;    // bench only
    int host = 0;                              // pose: 0 none, 1 DESQview, 2 Windows, 3/4 OS/2
    uint8_t windowsAnswer = 0;
    uint16_t dosVersion = 0x0006;
    std::vector<std::string> hostCalls;
    std::function<uint16_t(const std::string&, const std::string&)> onExec;
    std::vector<std::string> reports;          // ReportLine, and lines written to handles 1 and 2
    std::string reportPartial;                 // a line written to handle 1 or 2 without its end yet
};
extern DosWorld dosWorld;

// An environment variable of the program's environment; null when unset.
const char* DosEnvLookup(const std::string& name);

// Drive table from a lookup of VELMORA_DRIVE_x values; C: is cDefault when
// unset. The default drive and its current directory follow startDir.
bool DosDrivesConfigure(const std::function<const char*(const std::string&)>& lookup,
                        const std::string& cDefault, const std::string& startDir, std::string& error);
// Handles, default drive and current directories back to their configured start.
void DosFilesReset();

// DOS's handle table (platform/hosted/dosfiles.cpp): every file closed, the
// standard handles 0-4 as at start.
void DosHandlesReset();
// A handle is free for one more file.
bool DosHandleFree();
// The opened file under the first free handle; dosTooManyOpenFiles (the file
// closed) when there is none.
uint16_t DosHandleAdd(HostFile file, uint8_t access, uint16_t& handle);

// Text written to the standard handles 1 and 2 becomes report lines.
void DosReportBytes(const uint8_t* bytes, size_t count);

// DosReset on the bench: a fresh scratch directory as the root of drive C:
// and the current directory, the options' environment and host pose, no
// reports, no host calls, no exec handler.
struct BenchOptions;
void DosBenchPowerOn(const BenchOptions& options);

// Whether a host path names an executable regular file.
bool HostIsRunnable(const std::string& hostPath);

// The program a DOS program asks to run is the command interpreter: none
// named, COMSPEC's value, or COMMAND.COM and its kin.
bool DosIsCommandInterpreter(const std::string& program);
// The host runs a program for DosExec (the bench's handler not set): the DOS
// program's name and command tail as given; a DOS error number.
uint16_t HostExec(const std::string& program, const std::string& tail);
