// DOS's handle table, the same on every host: 0-4 the standard handles, 5-19
// the files a program opened, with DOS's answers for reads, writes, seeks and
// closes. The host's dosfiles.cpp resolves the paths and opens the files; the
// bytes move through the host's file functions (host.h).
#include <array>

#include "platform/hosted/dosstate.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"

namespace {

constexpr uint16_t dosInvalidFunction = 1;
constexpr uint16_t dosWriteFault = 29;

constexpr int handleCount = 20;     // DOS's default per-program handle table
constexpr int firstFileHandle = 5;  // 0 stdin, 1 stdout, 2 stderr, 3 aux, 4 printer

enum class HandleKind { closed, input, output, device, file };

struct Handle {
    HandleKind kind = HandleKind::closed;
    HostFile file = noHostFile;
    uint8_t access = openRead;
};

std::array<Handle, handleCount> handles;

int FreeHandle() {
    for (int h = firstFileHandle; h < handleCount; ++h)
        if (handles[h].kind == HandleKind::closed) return h;
    return -1;
}

Handle* FindHandle(uint16_t handle) {
    if (handle >= handleCount || handles[handle].kind == HandleKind::closed) return nullptr;
    return &handles[handle];
}

}  // namespace

void DosHandlesReset() {
    for (Handle& entry : handles) {
        if (entry.kind == HandleKind::file) HostFileClose(entry.file);
        entry = Handle();
    }
    handles[0] = {HandleKind::input, noHostFile, openRead};
    handles[1] = {HandleKind::output, noHostFile, openWrite};
    handles[2] = {HandleKind::output, noHostFile, openWrite};
    handles[3] = {HandleKind::device, noHostFile, openReadWrite};
    handles[4] = {HandleKind::device, noHostFile, openReadWrite};
}

bool DosHandleFree() { return FreeHandle() >= 0; }

uint16_t DosHandleAdd(HostFile file, uint8_t access, uint16_t& handle) {
    int h = FreeHandle();
    if (h < 0) {
        HostFileClose(file);
        return dosTooManyOpenFiles;
    }
    handles[h] = {HandleKind::file, file, access};
    handle = static_cast<uint16_t>(h);
    return dosOk;
}

uint16_t DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) {
    MachineHeartbeat();
    done = 0;
    Handle* h = FindHandle(handle);
    if (!h) return dosInvalidHandle;
    if (h->access == openWrite) return dosAccessDenied;
    // The keyboard belongs to the console layer and standard input may be a
    // caller's line: a program reading handle 0 meets its end at once.
    if (h->kind != HandleKind::file) return dosOk;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    while (done < count) {
        int32_t n = HostFileRead(h->file, out + done, static_cast<uint16_t>(count - done));
        if (n < 0) return done ? uint16_t(dosOk) : uint16_t(dosReadFault);
        if (n == 0) break;
        done = static_cast<uint16_t>(done + n);
    }
    return dosOk;
}

uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done) {
    MachineHeartbeat();
    done = 0;
    Handle* h = FindHandle(handle);
    if (!h) return dosInvalidHandle;
    if (h->access == openRead) return dosAccessDenied;
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    switch (h->kind) {
    case HandleKind::output:
        DosReportBytes(in, count);
        done = count;
        return dosOk;
    case HandleKind::input:
    case HandleKind::device:
        done = count;
        return dosOk;
    default:
        break;
    }
    // DOS: a write of no bytes sets the file's size to the current position.
    if (count == 0) return HostFileTruncateHere(h->file) ? uint16_t(dosOk) : uint16_t(dosAccessDenied);
    while (done < count) {
        int32_t n = HostFileWrite(h->file, in + done, static_cast<uint16_t>(count - done));
        // A full disk is no error to DOS: the count done tells it.
        if (n == hostWriteDiskFull) return dosOk;
        if (n < 0) return done ? uint16_t(dosOk) : dosWriteFault;
        if (n == 0) break;
        done = static_cast<uint16_t>(done + n);
    }
    return dosOk;
}

uint16_t DosSeek(uint16_t handle, int32_t offset, uint8_t origin, uint32_t& position) {
    MachineHeartbeat();
    Handle* h = FindHandle(handle);
    if (!h) return dosInvalidHandle;
    if (origin > seekEnd) return dosInvalidFunction;
    if (h->kind != HandleKind::file) {
        position = 0;
        return dosOk;
    }
    uint64_t base = 0;
    if (origin != seekStart && !HostFileWhere(h->file, origin == seekEnd, base)) return dosAccessDenied;
    // DOS keeps the pointer as 32 bits: a place before the start wraps around
    // to far beyond the end, where reads find nothing.
    uint32_t target = static_cast<uint32_t>(base + static_cast<uint32_t>(offset));
    if (!HostFileSeekTo(h->file, target)) return dosAccessDenied;
    position = target;
    return dosOk;
}

uint16_t DosClose(uint16_t handle) {
    MachineHeartbeat();
    Handle* h = FindHandle(handle);
    if (!h) return dosInvalidHandle;
    if (h->kind == HandleKind::file) HostFileClose(h->file);
    *h = Handle();
    return dosOk;
}
