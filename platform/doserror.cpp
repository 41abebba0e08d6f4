// The names of DOS's error numbers, and the programs' one-line report of an
// input/output error stop.
#include "platform/machine.h"

const char* DosErrorName(uint16_t error) {
    switch (error) {
        case dosFileNotFound: return "file not found";
        case dosPathNotFound: return "path not found";
        case dosTooManyOpenFiles: return "too many open files";
        case dosAccessDenied: return "access denied";
        case dosInvalidHandle: return "invalid handle";
        case dosInvalidDrive: return "invalid drive";
        case dosWriteProtected: return "disk write-protected";
        case dosNotReady: return "drive not ready";
        case dosGeneralFailure: return "general failure";
        case dosSharingViolation: return "sharing violation";
        case dosFileExists: return "file exists";
        case dosDiskFull: return "disk full";
        default: return "";
    }
}

NORETURN void IoErrorStop(const char* what, uint16_t error, const char* outcome) {
    Text line = TextFrom(what);
    line.Append(" (error ");
    line.Append(TextFromNumber(error));
    const char* name = DosErrorName(error);
    if (*name) {
        line.Append(": ");
        line.Append(name);
    }
    line.Append("); ");
    line.Append(outcome);
    ReportLine(line);
    ExitProgram(static_cast<uint8_t>(error));
}
