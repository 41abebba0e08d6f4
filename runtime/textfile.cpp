// Text files read character by character through a 128-byte buffer, with the
// failure state of the system's text files: the first error is kept, later
// reads give nothing and leave the file alone, and closing tells the reader.
// A ^Z (code 26) ends a text file as its physical end does. A board's text
// file is bounded: its size is looked at when it is opened and every
// character taken is counted, so no reader passes over more of it than such
// a file holds. Records of a fixed size are read whole, a short one being an
// error.
#include "platform/machine.h"
#include "runtime/runtime.h"

namespace {

const uint8_t ctrlZ = 26;
const uint8_t carriageReturn = 13;
const uint8_t lineFeed = 10;

// Refill the buffer; false at the end of the file or on a failure.
bool Refill(TextFile& file) {
    uint16_t done = 0;
    uint16_t error = DosRead(file.handle, file.buffer, sizeof file.buffer, done);
    if (error != dosOk) {
        file.failure = error;
        return false;
    }
    if (done == 0) {
        file.atEnd = true;
        return false;
    }
    file.bufferPos = 0;
    file.bufferCount = done > sizeof file.buffer ? sizeof file.buffer : done;
    return true;
}

// Names held in place, not as pointers, so the table stays read-only data.
struct ErrorName {
    uint16_t error;
    char name[24];
};

const ErrorName errorNames[] = {
    {dosFileNotFound, "file not found"},
    {dosPathNotFound, "path not found"},
    {dosTooManyOpenFiles, "too many open files"},
    {dosAccessDenied, "access denied"},
    {dosInvalidHandle, "invalid handle"},
    {dosInvalidAccess, "invalid access"},
    {dosInvalidDrive, "invalid drive"},
    {dosWriteProtected, "disk write-protected"},
    {dosNotReady, "drive not ready"},
    {dosReadFault, "read fault"},
    {dosGeneralFailure, "general failure"},
    {dosSharingViolation, "sharing violation"},
    {errorReadPastEnd, "read past end of file"},
    {errorDiskFull, "disk full"},
    {errorInvalidNumber, "invalid number"},
};

}  // namespace

uint16_t TextFileOpen(TextFile& file, const Text& path) {
    if (file.open) DosClose(file.handle);
    file.open = false;
    file.failure = 0;
    file.atEnd = false;
    file.bufferPos = 0;
    file.bufferCount = 0;
    file.handle = 0;
    file.bounded = false;
    file.lineTaken = 0;
    file.taken = 0;
    if (path.Empty()) return dosFileNotFound;
    uint16_t handle = 0;
    uint16_t error = DosOpen(path, openRead, handle);
    if (error != dosOk) return error;
    file.handle = handle;
    file.open = true;
    return dosOk;
}

uint16_t TextFileOpenBounded(TextFile& file, const Text& path) {
    const uint16_t error = TextFileOpen(file, path);
    if (error != dosOk) return error;
    file.bounded = true;
    uint32_t size = 0, start = 0;
    if (DosSeek(file.handle, 0, seekEnd, size) != dosOk || DosSeek(file.handle, 0, seekStart, start) != dosOk)
        file.failure = dosReadFault;
    else if (size > boundedFileSize)
        file.failure = errorFileTooLarge;
    return dosOk;
}

uint16_t TextFileClose(TextFile& file) {
    uint16_t result = file.failure;
    if (file.open) {
        uint16_t error = DosClose(file.handle);
        file.open = false;
        if (result == 0) result = error;
    } else if (result == 0) {
        result = dosInvalidHandle;
    }
    return result;
}

bool TextFilePeek(TextFile& file, uint8_t& ch) {
    if (file.failure != 0 || file.atEnd) return false;
    if (!file.open) {
        file.failure = dosInvalidHandle;
        return false;
    }
    if (file.bufferPos >= file.bufferCount && !Refill(file)) return false;
    ch = file.buffer[file.bufferPos];
    if (ch == ctrlZ) {
        file.atEnd = true;
        return false;
    }
    return true;
}

void TextFileTake(TextFile& file) {
    if (file.bufferPos >= file.bufferCount) return;
    const uint8_t ch = file.buffer[file.bufferPos++];
    if (!file.bounded || file.failure != 0) return;
    // (A file that grows while it is read, or whose size the 32-bit seek
    // cannot tell, is held to the bound here.)
    if (++file.taken > boundedFileSize) file.failure = errorFileTooLarge;
    else if (ch == carriageReturn || ch == lineFeed) file.lineTaken = 0;
    else if (++file.lineTaken > boundedLineLength) file.failure = errorLineTooLong;
}

bool TextFileEof(TextFile& file) {
    uint8_t ch = 0;
    return !TextFilePeek(file, ch);
}

uint16_t ReadRecordAndClose(uint16_t handle, int32_t position, uint8_t* record, uint16_t size) {
    uint32_t reached = 0;
    uint16_t done = 0;
    uint16_t error = DosSeek(handle, position, seekStart, reached);
    if (error == dosOk) error = DosRead(handle, record, size, done);
    if (error == dosOk && done < size) error = errorReadPastEnd;
    const uint16_t closeError = DosClose(handle);
    return error != dosOk ? error : closeError;
}

NORETURN void InputOutputError(uint16_t error, const Text& fileName) {
    Text line = TextFrom("Input/output error ") + TextFromNumber(error);
    for (const ErrorName& known : errorNames) {
        if (known.error == error) {
            line.Append(" (");
            line.Append(known.name);
            line.Append(")");
            break;
        }
    }
    line.Append(": ");
    line.Append(fileName);
    ReportLine(line);
    CallLogFileError(error, fileName);
    // The exit code is one byte; an error number that does not fit is shown
    // above and leaves 255.
    ExitProgram(static_cast<uint8_t>(error > 255 ? 255 : error));
}
