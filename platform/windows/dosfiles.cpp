// DOS files on Windows: DOS paths are Windows paths. A drive letter is that
// drive unless a VELMORA_DRIVE_x setting maps it to a directory; a current
// directory per drive are kept here, and the files for DOS's handle table
// (platform/hosted/dosfiles.cpp) opened; the errors are Windows's own numbers, which are
// DOS's. A path is resolved lexically ("." and "..", never above the drive's
// root); Windows matches the names without regard to letter case, and a new
// file is made as it was named. Read-only is the file's read-only attribute.
#include "platform/windows/windows.h"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/hosted/cp437.h"
#include "platform/hosted/dosstate.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"

namespace {

// The same number as Windows's ERROR_NOT_SAME_DEVICE. LocateMove returns it for two different DOS
// drives, WindowsError when the system itself refuses the move.
constexpr uint16_t dosNotSameDevice = 17;

constexpr int driveCount = 26;
// Indexes count from 0 for A, so C is 2.
constexpr int driveC = 2;

// One drive letter. An empty root marks a letter that does not exist, and lookups on it end in
// dosInvalidDrive.
struct Drive {
    std::wstring root;                   // "X:\" or a directory, without the last '\'; empty: none
    // The names below root, one per element and without separators; an empty list is the root
    // itself.
    std::vector<std::wstring> cwd;
    // What DosFilesReset copies into cwd. Only the start drive gets names here, so the others go
    // back to their root.
    std::vector<std::wstring> startCwd;
};

// The state all the DOS calls share: the mapping changes only in DosDrivesConfigure, the current
// directories and default drive with each DOS call that sets them.
struct DosFiles {
    bool configured = false;
    std::array<Drive, driveCount> drives;
    int defaultDrive = driveC;
    int startDrive = driveC;
};

DosFiles files;

// Root "C:" with GAMES and A.TXT gives "C:\GAMES\A.TXT". The root must come without a last
// backslash, or the separator would be doubled.
std::wstring Join(const std::wstring& root, const std::vector<std::wstring>& parts) {
    std::wstring path = root;
    for (const std::wstring& p : parts) path += L"\\" + p;
    if (parts.empty() && path.size() == 2) path += L"\\";   // "X:" alone is the drive's current directory
    return path;
}

DWORD Attributes(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }
// Any failure to read the attributes counts as absent, not just a missing name.
bool Exists(const std::wstring& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }
bool IsDir(const std::wstring& path) {
    DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Makes a path absolute against the process's current directory. Empty means failure: Windows
// answers 0, or the size it needs when the buffer is too small. Trailing separators go, but the
// three characters of "C:\" stay, since "C:" alone means something else.
std::wstring FullPath(const std::wstring& path) {
    wchar_t buffer[MAX_PATH * 4];
    DWORD n = GetFullPathNameW(path.c_str(), DWORD(std::size(buffer)), buffer, nullptr);
    if (n == 0 || n >= std::size(buffer)) return std::wstring();
    std::wstring full(buffer, n);
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    return full;
}

std::wstring CurrentDir() {
    wchar_t buffer[MAX_PATH * 4];
    DWORD n = GetCurrentDirectoryW(DWORD(std::size(buffer)), buffer);
    return n && n < std::size(buffer) ? std::wstring(buffer, n) : std::wstring();
}

// The DOS path's bytes (the PC's characters) as Windows's.
std::wstring FromPc(const std::string& text) {
    std::wstring wide;
    for (char c : text) {
        // Through uint8_t first: where char is signed, a byte from 0x80 up would be negative and
        // pass for ASCII.
        uint8_t ch = uint8_t(c);
        wide += ch < 0x80 ? wchar_t(ch) : wchar_t(Cp437ToUnicode(ch));
    }
    return wide;
}

// Goes by the stored length; no terminating zero is looked for.
std::string ToStd(const Text& text) { return std::string(reinterpret_cast<const char*>(text.chars), text.length); }

wchar_t Lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c; }

// Ordinal comparison without letter case, so the answer does not depend on the user's locale.
bool SameText(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// Appends to what parts already holds, which is how a relative path builds on a current directory:
// {A, B} with "..\C" becomes {A, C}. Doubled, leading and trailing separators yield empty
// segments, which are dropped.
void SplitInto(const std::wstring& text, size_t from, std::vector<std::wstring>& parts) {
    std::wstring segment;
    auto flush = [&] {
        if (segment.empty() || segment == L".") {
        } else if (segment == L"..") {
            // With nothing left to remove, ".." does nothing, so a path cannot climb out of a
            // directory that a drive is mapped to.
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(segment);
        }
        segment.clear();
    };
    for (size_t i = from; i < text.size(); ++i) {
        if (text[i] == L'\\' || text[i] == L'/') flush();
        else segment += text[i];
    }
    // The last name has no separator after it and would otherwise be lost.
    flush();
}

// Only ASCII letters pass, which keeps the index that Locate computes within 0 to 25.
bool HasDrive(const std::wstring& path) {
    return path.size() >= 2 && path[1] == L':' && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

// A DOS path resolved by Locate. For a network path, base holds the whole path and parts stays
// empty, so code that tests parts for emptiness meets both a drive's root and a network path.
struct Location {
    int drive = -1;                 // -1: a network path (\\server\share\...) as it is
    std::wstring base;
    std::vector<std::wstring> parts;
    // Both flags are a snapshot from the time of Locate. Another program may change the disk
    // before the file is opened, so the later call's own error still has to be handled.
    bool exists = false;
    bool parentExists = false;
    std::wstring Host() const { return Join(base, parts); }
};

void EnsureConfigured();

// Succeeds for a name that does not exist; its one failure is a drive without a root. With C: the
// default and its current directory GAMES, "A.TXT" becomes C:\GAMES\A.TXT and "\A.TXT" becomes
// C:\A.TXT, while "D:A.TXT" starts from D:'s own current directory.
uint16_t Locate(const std::wstring& dosPath, Location& loc) {
    EnsureConfigured();
    loc = Location();
    if (dosPath.size() >= 2 && dosPath[0] == L'\\' && dosPath[1] == L'\\') {
        loc.base = dosPath;
        loc.exists = Exists(dosPath);
        // The parent of a network path is not looked up but taken as present, so a missing name
        // there reports dosFileNotFound.
        loc.parentExists = true;
        return dosOk;
    }
    size_t from = 0;
    bool fromRoot;
    if (HasDrive(dosPath)) {
        loc.drive = Lower(dosPath[0]) - L'a';
        from = 2;
        fromRoot = dosPath.size() > 2 && (dosPath[2] == L'\\' || dosPath[2] == L'/');
    } else {
        loc.drive = files.defaultDrive;
        fromRoot = !dosPath.empty() && (dosPath[0] == L'\\' || dosPath[0] == L'/');
    }
    const Drive& drive = files.drives[loc.drive];
    if (drive.root.empty()) return dosInvalidDrive;
    loc.base = drive.root;
    if (!fromRoot) loc.parts = drive.cwd;
    SplitInto(dosPath, from, loc.parts);
    loc.exists = Exists(loc.Host());
    // The root has no last name to drop; without the test for empty the end would move before the
    // beginning. The root then serves as its own parent.
    std::vector<std::wstring> parent(loc.parts.begin(), loc.parts.end() - (loc.parts.empty() ? 0 : 1));
    loc.parentExists = loc.exists || IsDir(Join(loc.base, parent));
    return dosOk;
}

// Turns Locate's result into the error for a name that has to be there: file not found if only the
// last name is missing, path not found if its directory is missing too or the drive does not
// exist.
uint16_t MustExist(uint16_t located, const Location& loc) {
    if (located != dosOk) return dosPathNotFound;
    if (loc.exists) return dosOk;
    return loc.parentExists ? dosFileNotFound : dosPathNotFound;
}

// The drive whose root holds an absolute directory (the preferred one if it
// does, else the longest root), and the names below it.
bool ContainingDrive(const std::wstring& dir, int preferred, int& drive, std::vector<std::wstring>& parts) {
    drive = -1;
    size_t best = 0;
    for (int d = 0; d < driveCount; ++d) {
        std::wstring root = files.drives[d].root;
        if (root.empty()) continue;
        if (root.size() == 2) root += L"\\";
        // The character after the root must be a separator, so that a root C:\DOS does not claim
        // C:\DOSBOX\X.
        bool inside = SameText(dir, root.substr(0, root.size() - (root.back() == L'\\' ? 1 : 0))) ||
                      (dir.size() > root.size() && SameText(dir.substr(0, root.size()), root) &&
                       (root.back() == L'\\' || dir[root.size()] == L'\\'));
        if (!inside) continue;
        // Once the preferred drive has matched, nothing displaces it. With C: the real drive and
        // D: mapped to C:\DOS, the directory C:\DOS\X is C: with {DOS, X} when C: is preferred,
        // but D: with {X} when neither of them is, as D:'s root is longer.
        if (drive < 0 || d == preferred || (drive != preferred && root.size() > best)) {
            drive = d;
            best = root.size();
        }
    }
    if (drive < 0) return false;
    parts.clear();
    // Starts at the separator behind the root: for root C:\DOS and C:\DOS\X the rest is "\X",
    // which gives {X}.
    SplitInto(dir, std::min(dir.size(), files.drives[drive].root.size()), parts);
    return true;
}

// Moves the whole process's current directory to the DOS one. It has to run after each change of
// the default drive or of that drive's directory. A refusal by Windows is not reported.
void FollowDefaultDrive() {
    const Drive& drive = files.drives[files.defaultDrive];
    SetCurrentDirectoryW(Join(drive.root, drive.cwd).c_str());
}

// Folds the many system errors into the few a DOS program knows; whatever is not listed becomes
// access denied.
uint16_t WindowsError(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND: return dosFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return dosPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES: return dosTooManyOpenFiles;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return dosSharingViolation;
    case ERROR_NOT_READY: return dosNotReady;
    case ERROR_WRITE_PROTECT: return dosWriteProtected;
    case ERROR_NOT_SAME_DEVICE: return dosNotSameDevice;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return dosFileExists;
    default: return dosAccessDenied;
    }
}

// INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing file would look
// read-only.
bool ReadOnly(DWORD attributes) { return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY); }

uint16_t OpenLocated(const Location& loc, DWORD disposition, uint8_t access, uint16_t& handle) {
    // Asked before the file is touched: CREATE_ALWAYS would otherwise empty an existing file and
    // then find no handle to give out.
    if (!DosHandleFree()) return dosTooManyOpenFiles;
    DWORD rights = access == openRead ? GENERIC_READ : access == openWrite ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE;
    // Sharing everything lets other handles read, write, rename or delete the file while it is
    // open here, DosDelete and DosRename included.
    HANDLE file = CreateFileW(loc.Host().c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return WindowsError(GetLastError());
    // Only a file on a disk: a device (NUL, CON, COM1 under any directory) or
    // a named pipe is refused as soon as it is seen, never read or waited on.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return dosAccessDenied;
    }
    return DosHandleAdd(reinterpret_cast<HostFile>(file), access, handle);
}

// Reads the settings at the first DOS call that needs them. If they are bad, the error text is
// dropped and the drives are set up as if no setting existed; if that fails too, configured stays
// false and the next call tries again.
void EnsureConfigured() {
    if (files.configured) return;
    std::string error;
    if (!DriveSettingsInit(error))
        DosDrivesConfigure([](const std::string&) { return static_cast<const char*>(nullptr); }, "", "", error);
}

}  // namespace

// --- drive settings --------------------------------------------------------

// cDefault empty: every drive letter Windows has is that drive, unless a
// setting maps it (a real run); else C: is cDefault and only the drives set
// exist (the bench).
bool DosDrivesConfigure(const std::function<const char*(const std::string&)>& lookup, const std::string& cDefault,
                        const std::string& startDir, std::string& error) {
    // Filled aside and copied to files only after every setting has passed, so a bad setting
    // leaves the present mapping as it was.
    std::array<Drive, driveCount> drives;
    // Bit 0 is A:, so C: is bit 2. With a cDefault the mask is 0, and no real drive gets in by its
    // letter.
    DWORD present = cDefault.empty() ? GetLogicalDrives() : 0;
    for (int d = 0; d < driveCount; ++d) {
        std::string name = std::string("VELMORA_DRIVE_") + char('A' + d);
        const char* value = lookup(name);
        // A setting wins over cDefault, which applies to C: only. A null value means unset, an
        // empty one is an error.
        std::string dir = value ? value : (d == driveC ? cDefault : std::string());
        if (dir.empty()) {
            if (value) {
                error = name + "=: empty; give the directory that drive " + char('A' + d) + ": stands for";
                return false;
            }
            if (present & (1u << d)) drives[d].root = std::wstring(1, wchar_t(L'A' + d)) + L":";
            continue;
        }
        std::wstring full = FullPath(WideFromUtf8(dir));
        if (full.empty() || !Exists(full)) {
            error = name + "=" + dir + ": " + WindowsErrorText(GetLastError());
            return false;
        }
        if (!IsDir(full)) {
            error = name + "=" + dir + ": not a directory";
            return false;
        }
        // "D:\" is stored as "D:", the form that Join and ContainingDrive expect.
        if (full.size() == 3 && full[2] == L'\\') full.pop_back();
        drives[d].root = full;
    }
    files.drives = drives;
    // Set before the reset below, which moves to the start directory only when this is true; taken
    // back if the start directory lies on no drive.
    files.configured = true;
    std::wstring start = startDir.empty() ? CurrentDir() : FullPath(WideFromUtf8(startDir));
    int drive = -1;
    std::vector<std::wstring> parts;
    if (start.empty() || !ContainingDrive(start, driveC, drive, parts)) {
        files.configured = false;
        const char* c = lookup("VELMORA_DRIVE_C");
        error = std::string("VELMORA_DRIVE_C=") + (c ? c : "") + ": the working directory " + Utf8FromWide(start) +
                " lies on no drive; start the program inside a drive's directory, or leave VELMORA_DRIVE_C unset";
        return false;
    }
    // The other drives keep the empty list they were made with and so start at their root.
    files.drives[drive].startCwd = parts;
    files.startDrive = drive;
    DosFilesReset();
    return true;
}

bool DriveSettingsInit(std::string& error) {
    return DosDrivesConfigure([](const std::string& name) { return static_cast<const char*>(::getenv(name.c_str())); },
                              "", "", error);
}

// Returns to the start drive and directories; the mapping of letters to roots stays.
void DosFilesReset() {
    DosHandlesReset();
    for (Drive& drive : files.drives) drive.cwd = drive.startCwd;
    files.defaultDrive = files.startDrive;
    // Before configuration the default drive has no root to move to.
    if (files.configured) FollowDefaultDrive();
}

// The path need not exist; only a drive without a root fails, and hostPath is then left untouched.
bool MapDosPath(const std::string& dosPath, std::string& hostPath) {
    Location loc;
    if (Locate(FromPc(dosPath), loc) != dosOk) return false;
    hostPath = Utf8FromWide(loc.Host());
    return true;
}

// Judges by the extension alone and does not look into the file. A dot in a directory's name does
// no harm: C:\A.EXE\PROG yields ".EXE\PROG", which matches nothing.
bool HostIsRunnable(const std::string& hostPath) {
    std::wstring path = WideFromUtf8(hostPath);
    DWORD a = Attributes(path);
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return false;
    size_t dot = path.find_last_of(L'.');
    std::wstring ext = dot == std::wstring::npos ? L"" : path.substr(dot);
    return SameText(ext, L".exe") || SameText(ext, L".com") || SameText(ext, L".bat") || SameText(ext, L".cmd");
}

// --- files -----------------------------------------------------------------

uint16_t DosOpen(const Text& path, uint8_t mode, uint16_t& handle) {
    MachineHeartbeat();
    // Only the low three bits count: mode 0x42 leaves 2. The bits above, where DOS keeps the
    // sharing mode, are ignored, as OpenLocated shares everything.
    uint8_t access = mode & 0x07;
    if (access > openReadWrite) return dosInvalidAccess;
    Location loc;
    uint16_t result = MustExist(Locate(FromPc(ToStd(path)), loc), loc);
    if (result != dosOk) return result;
    DWORD a = Attributes(loc.Host());
    if (a & FILE_ATTRIBUTE_DIRECTORY) return dosAccessDenied;
    if (access != openRead && ReadOnly(a)) return dosAccessDenied;
    return OpenLocated(loc, OPEN_EXISTING, access, handle);
}

// Makes a file or empties the one there, and opens it for reading and writing.
uint16_t DosCreate(const Text& path, uint16_t& handle) {
    MachineHeartbeat();
    Location loc;
    if (Locate(FromPc(ToStd(path)), loc) != dosOk || !loc.parentExists) return dosPathNotFound;
    if (loc.parts.empty()) return dosAccessDenied;
    if (loc.exists) {
        DWORD a = Attributes(loc.Host());
        // Has to come before OpenLocated, whose CREATE_ALWAYS discards the old contents.
        if ((a & FILE_ATTRIBUTE_DIRECTORY) || ReadOnly(a)) return dosAccessDenied;
    }
    uint16_t result = OpenLocated(loc, CREATE_ALWAYS, openReadWrite, handle);
    // A create has no missing file to report, so "not found" can only concern the directory.
    return result == dosFileNotFound ? uint16_t(dosPathNotFound) : result;
}

// Unlike DosCreate, leaves a file that is already there as it is.
uint16_t DosCreateNew(const Text& path, uint16_t& handle) {
    MachineHeartbeat();
    Location loc;
    if (Locate(FromPc(ToStd(path)), loc) != dosOk || !loc.parentExists) return dosPathNotFound;
    if (loc.parts.empty()) return dosAccessDenied;
    // A name in use in any letter case is taken; of two programs that make
    // the same name at once, CREATE_NEW gives it to one and tells the other.
    if (loc.exists) return (Attributes(loc.Host()) & FILE_ATTRIBUTE_DIRECTORY) ? uint16_t(dosAccessDenied)
                                                                                 : uint16_t(dosFileExists);
    uint16_t result = OpenLocated(loc, CREATE_NEW, openReadWrite, handle);
    return result == dosFileNotFound ? uint16_t(dosPathNotFound) : result;
}

uint16_t DosDelete(const Text& path) {
    MachineHeartbeat();
    Location loc;
    uint16_t result = MustExist(Locate(FromPc(ToStd(path)), loc), loc);
    if (result != dosOk) return result;
    DWORD a = Attributes(loc.Host());
    if ((a & FILE_ATTRIBUTE_DIRECTORY) || ReadOnly(a)) return dosAccessDenied;
    return DeleteFileW(loc.Host().c_str()) ? uint16_t(dosOk) : WindowsError(GetLastError());
}

// The two names of a rename or a replace: the source must be there, and the
// target's directory, on the same drive.
static uint16_t LocateMove(const Text& from, const Text& to, Location& source, Location& target) {
    uint16_t result = MustExist(Locate(FromPc(ToStd(from)), source), source);
    if (result != dosOk) return result;
    if (Locate(FromPc(ToStd(to)), target) != dosOk || !target.parentExists || target.parts.empty())
        return dosPathNotFound;
    // Goes by drive letters, even if both are mapped to directories on one disk. A network path
    // has drive -1 and is left to Windows to judge.
    if (source.drive != target.drive && source.drive >= 0 && target.drive >= 0) return dosNotSameDevice;
    return dosOk;
}

uint16_t DosRename(const Text& from, const Text& to) {
    MachineHeartbeat();
    Location source, target;
    // The short test relies on dosOk being 0.
    if (uint16_t located = LocateMove(from, to, source, target)) return located;
    // A name in use refuses, unless it is the same entry under another spelling.
    if (target.exists && !SameText(FullPath(target.Host()), FullPath(source.Host()))) return dosAccessDenied;
    // Neither the directory nor the read-only attribute is checked first. Renaming a.txt to A.TXT
    // gets here too, as both are the same entry.
    return MoveFileW(source.Host().c_str(), target.Host().c_str()) ? uint16_t(dosOk) : WindowsError(GetLastError());
}

// Puts the source in the target's place, whether or not the target exists yet.
uint16_t DosReplace(const Text& from, const Text& to) {
    MachineHeartbeat();
    Location source, target;
    if (uint16_t located = LocateMove(from, to, source, target)) return located;
    // Without the flags for replacing or copying, the move fails if the target has appeared
    // meanwhile or lies on another volume. Write-through makes it return only once the move is on
    // the disk.
    if (!target.exists)
        return MoveFileExW(source.Host().c_str(), target.Host().c_str(), MOVEFILE_WRITE_THROUGH)
                   ? uint16_t(dosOk) : WindowsError(GetLastError());
    DWORD a = Attributes(target.Host());
    if ((a & FILE_ATTRIBUTE_DIRECTORY) || ReadOnly(a)) return dosAccessDenied;
    // A file cannot take its own place, so the same entry under two spellings is refused.
    if (SameText(FullPath(target.Host()), FullPath(source.Host()))) return dosAccessDenied;
    // ReplaceFile keeps the replaced file's name, attributes and security.
    if (ReplaceFileW(target.Host().c_str(), source.Host().c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                     nullptr))
        return dosOk;
    return WindowsError(GetLastError());
}

// --- the handle table's file functions ------------------------------------

namespace {
// Simulates a full disk for writes; reading, seeking and truncating do not look at it.
bool diskFull = false;
HANDLE FileHandle(HostFile file) { return reinterpret_cast<HANDLE>(file); }
}  // namespace

void HostDiskFull(bool full) { diskFull = full; }

// 0 is the end of the file, -1 a failure. A count of up to 65535 fits the signed result without
// meeting -1.
int32_t HostFileRead(HostFile file, void* buffer, uint16_t count) {
    DWORD n = 0;
    if (!ReadFile(FileHandle(file), buffer, count, &n, nullptr)) return -1;
    return int32_t(n);
}

// A full disk is told apart from other failures, which give -1. The number written can be less
// than count, so a caller has to compare them.
int32_t HostFileWrite(HostFile file, const void* buffer, uint16_t count) {
    // The bench's full disk: as WriteFile's own answer on a disk with no room.
    if (diskFull) return hostWriteDiskFull;
    DWORD n = 0;
    if (!WriteFile(FileHandle(file), buffer, count, &n, nullptr)) {
        DWORD error = GetLastError();
        return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? hostWriteDiskFull : -1;
    }
    return int32_t(n);
}

// The current position becomes the file's length, which cuts a longer file and extends a shorter
// one.
bool HostFileTruncateHere(HostFile file) { return SetEndOfFile(FileHandle(file)); }

// With atEnd the file pointer really moves to the end, so position is the size and a caller that
// wants its old place must seek back. Otherwise a move by zero just reads the position.
bool HostFileWhere(HostFile file, bool atEnd, uint64_t& position) {
    LARGE_INTEGER zero = {}, at = {};
    if (!SetFilePointerEx(FileHandle(file), zero, &at, atEnd ? FILE_END : FILE_CURRENT)) return false;
    position = uint64_t(at.QuadPart);
    return true;
}

bool HostFileSeekTo(HostFile file, uint32_t position) {
    LARGE_INTEGER to;
    // The unsigned value widens to 64 bits, so positions from 0x80000000 up do not turn negative.
    to.QuadPart = position;
    return SetFilePointerEx(FileHandle(file), to, nullptr, FILE_BEGIN);
}

void HostFileClose(HostFile file) {
    if (file != noHostFile) CloseHandle(FileHandle(file));
}

// --- drive and directory ---------------------------------------------------

uint8_t DosGetDefaultDrive() {
    MachineHeartbeat();
    EnsureConfigured();
    return uint8_t(files.defaultDrive);
}

// Counts from 0 for A:. A drive that does not exist is ignored without an error;
// DosGetDefaultDrive shows whether the change took place.
void DosSetDefaultDrive(uint8_t drive) {
    MachineHeartbeat();
    EnsureConfigured();
    if (drive >= driveCount || files.drives[drive].root.empty()) return;
    files.defaultDrive = drive;
    FollowDefaultDrive();
}

uint16_t DosGetCurrentDir(uint8_t drive, Text& path) {
    MachineHeartbeat();
    EnsureConfigured();
    path.Clear();
    // Here 0 is the default drive and 1 is A:, so 3 gives index 2, C:.
    int d = drive == 0 ? files.defaultDrive : drive - 1;
    if (d >= driveCount || files.drives[d].root.empty()) return dosInvalidDrive;
    for (const std::wstring& part : files.drives[d].cwd) {
        // Separators go only between names: the result has no drive letter and no leading
        // backslash, and is empty at the root.
        if (path.length) path.Append(uint8_t('\\'));
        for (wchar_t c : part) {
            // A character that code page 437 lacks becomes "?", so a name containing one cannot be
            // handed back to DosChangeDir.
            int pc = c < 0x80 ? int(c) : Cp437FromUnicode(c);
            path.Append(uint8_t(pc < 0 ? '?' : pc));
        }
    }
    return dosOk;
}

uint16_t DosChangeDir(const Text& path) {
    MachineHeartbeat();
    std::wstring dosPath = FromPc(ToStd(path));
    Location loc;
    // An empty path is refused here because Locate would resolve it to the current directory.
    if (dosPath.empty() || Locate(dosPath, loc) != dosOk || !loc.exists || !IsDir(loc.Host())) return dosPathNotFound;
    int drive = loc.drive;
    std::vector<std::wstring> parts = loc.parts;
    // A network path is accepted only if some drive's root holds it; that drive and the names
    // below its root then take its place.
    if (drive < 0 && !ContainingDrive(FullPath(loc.Host()), files.defaultDrive, drive, parts)) return dosPathNotFound;
    // Changes this drive's directory without making it the default; the process moves along only
    // if it already is.
    files.drives[drive].cwd = parts;
    if (drive == files.defaultDrive) FollowDefaultDrive();
    return dosOk;
}
