// The names of DOS's error numbers, for the programs' one-line reports.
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
        case dosDiskFull: return "disk full";
        default: return "";
    }
}
