// DOS files on Linux: DOS paths mapped to host paths, the drive table
// (VELMORA_DRIVE_x), a current directory per drive, and the DOS handle table
// (the files' side of it: platform/hosted/dosfiles.cpp) with DOS's error numbers.
//
// A DOS path takes '\' or '/' as separator, an optional drive letter, and is
// resolved lexically ("." and "..", never above the drive's root), then
// component by component against the disk: an exact name first, else the one
// name that matches without regard to letter case. A path that starts with '/'
// is a host path, taken from the host's root by the same rules. Missing
// components keep the spelling given (a new file is made as it was named).
// Read-only in DOS's sense is a file without its owner's write bit, so the
// answer is the same when the program runs as root. Only regular files are
// opened: a FIFO, a device or a directory is refused with 5 (access denied,
// what DOS answers for a directory) before it is touched, and the open itself
// never blocks, so that nothing a board's directory holds can hang a program.
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/hosted/dosstate.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"

// A 32-bit build without 64-bit file offsets gets EOVERFLOW from readdir on a
// file system with 64-bit inode numbers, and no name found without regard to
// letter case (CMakeLists.txt gives every 32-bit Linux build 64-bit ones).
static_assert(sizeof(ino_t) == 8 && sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");
static_assert(sizeof(time_t) == 8, "build with _TIME_BITS=64");

namespace {

constexpr uint16_t dosNotSameDevice = 17;

constexpr int driveCount = 26;
constexpr int driveC = 2;

struct Drive {
    std::string root;                    // host directory, absolute; empty: not mapped
    std::vector<std::string> cwd;        // current directory, as host names below root
    std::vector<std::string> startCwd;
};

struct DosFiles {
    bool configured = false;
    std::array<Drive, driveCount> drives;
    int defaultDrive = driveC;
    int startDrive = driveC;
};

DosFiles files;

// --- host paths ----------------------------------------------------------

bool HostStat(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

bool HostIsDir(const std::string& path) {
    struct stat st;
    return HostStat(path, st) && S_ISDIR(st.st_mode);
}

std::string HostJoin(const std::string& base, const std::string& name) {
    if (base.empty() || base.back() == '/') return base + name;
    return base + "/" + name;
}

std::string HostRealPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return std::string();
    std::string result(real);
    ::free(real);
    return result;
}

std::string HostCwd() {
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return std::string();
    std::string result(cwd);
    ::free(cwd);
    return result;
}

// The entry of dir that a DOS name means: the exact name, else the first (in
// byte order) of those equal to it without regard to letter case.
bool MatchEntry(const std::string& dir, const std::string& name, std::string& match) {
    struct stat st;
    if (HostStat(HostJoin(dir, name), st)) {
        match = name;
        return true;
    }
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (struct dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, name.c_str()) != 0) continue;
        if (!found || std::string(e->d_name) < match) match = e->d_name;
        found = true;
    }
    ::closedir(d);
    return found;
}

// --- DOS paths -----------------------------------------------------------

struct Location {
    int drive = -1;                      // -1: a host path from the host's root
    std::string base;                    // the drive's root, or "/"
    std::vector<std::string> parts;      // below base; resolved names where they exist
    bool exists = false;                 // the whole path names something
    bool parentExists = false;           // every component but the last is a directory

    std::string Host() const {
        std::string path = base;
        for (const std::string& p : parts) path = HostJoin(path, p);
        return path;
    }
};

void SplitInto(const std::string& text, size_t from, std::vector<std::string>& parts) {
    std::string segment;
    auto flush = [&] {
        if (segment.empty() || segment == ".") {
        } else if (segment == "..") {
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(segment);
        }
        segment.clear();
    };
    for (size_t i = from; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' || c == '/') flush();
        else segment += c;
    }
    flush();
}

bool HasDrive(const std::string& dosPath) {
    return dosPath.size() >= 2 && dosPath[1] == ':' && ::isalpha(static_cast<unsigned char>(dosPath[0]));
}

// The last name of a DOS path as written.
std::string LastName(const std::string& dosPath) {
    std::vector<std::string> parts;
    SplitInto(dosPath, HasDrive(dosPath) ? 2 : 0, parts);
    return parts.empty() ? std::string() : parts.back();
}

std::string ToStd(const Text& text) {
    return std::string(reinterpret_cast<const char*>(text.chars), text.length);
}

void EnsureConfigured();

// Resolve a DOS path. 0, or dosInvalidDrive for a drive that is not mapped.
uint16_t Locate(const std::string& dosPath, Location& loc) {
    EnsureConfigured();
    loc = Location();
    size_t from = 0;
    bool fromRoot;
    if (HasDrive(dosPath)) {
        loc.drive = ::toupper(static_cast<unsigned char>(dosPath[0])) - 'A';
        from = 2;
        fromRoot = dosPath.size() > 2 && (dosPath[2] == '\\' || dosPath[2] == '/');
    } else if (!dosPath.empty() && dosPath[0] == '/') {
        fromRoot = true;
    } else {
        loc.drive = files.defaultDrive;
        fromRoot = !dosPath.empty() && dosPath[0] == '\\';
    }
    if (loc.drive >= 0) {
        const Drive& drive = files.drives[loc.drive];
        if (drive.root.empty()) return dosInvalidDrive;
        loc.base = drive.root;
        if (!fromRoot) loc.parts = drive.cwd;
    } else {
        loc.base = "/";
    }
    SplitInto(dosPath, from, loc.parts);

    std::string dir = loc.base;
    loc.exists = true;
    loc.parentExists = true;
    for (size_t i = 0; i < loc.parts.size(); ++i) {
        bool last = i + 1 == loc.parts.size();
        std::string match;
        if (!MatchEntry(dir, loc.parts[i], match)) {
            loc.exists = false;
            loc.parentExists = last;
            break;
        }
        loc.parts[i] = match;
        dir = HostJoin(dir, match);
        if (!last && !HostIsDir(dir)) {
            loc.exists = false;
            loc.parentExists = false;
            break;
        }
    }
    return dosOk;
}

// A located path that must exist: 0, 2 or 3 as DOS tells them apart.
uint16_t MustExist(uint16_t located, const Location& loc) {
    if (located != dosOk) return dosPathNotFound;
    if (loc.exists) return dosOk;
    return loc.parentExists ? dosFileNotFound : dosPathNotFound;
}

// The drive and components of an absolute host directory, when it lies on a
// mapped drive: the preferred drive if it holds it, else the longest root.
bool ContainingDrive(const std::string& hostDir, int preferred, int& drive, std::vector<std::string>& parts) {
    drive = -1;
    size_t best = 0;
    for (int d = 0; d < driveCount; ++d) {
        const std::string& root = files.drives[d].root;
        if (root.empty()) continue;
        bool inside = hostDir == root ||
                      (hostDir.compare(0, root.size(), root) == 0 &&
                       (root == "/" || hostDir[root.size()] == '/'));
        if (!inside) continue;
        if (drive < 0 || d == preferred || (drive != preferred && root.size() > best)) {
            drive = d;
            best = root.size();
        }
    }
    if (drive < 0) return false;
    parts.clear();
    SplitInto(hostDir, files.drives[drive].root.size(), parts);
    return true;
}

void FollowDefaultDrive() {
    Location loc;
    loc.base = files.drives[files.defaultDrive].root;
    loc.parts = files.drives[files.defaultDrive].cwd;
    // A directory removed meanwhile leaves the process where it was; DOS's
    // view still names it, and the next change of directory tells the truth.
    if (::chdir(loc.Host().c_str()) != 0) {}
}

// --- handles -------------------------------------------------------------

uint16_t OpenError(int err) {
    switch (err) {
    case ENOENT: return dosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return dosPathNotFound;
    case EMFILE:
    case ENFILE: return dosTooManyOpenFiles;
    case EEXIST: return dosFileExists;
    default: return dosAccessDenied;
    }
}

bool ReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// What stands at a path may change between the look and the open: the open
// does not wait (a FIFO without a writer, a serial line without carrier) and
// what it opened is looked at again.
uint16_t OpenLocated(const Location& loc, int flags, uint8_t access, uint16_t& handle) {
    if (!DosHandleFree()) return dosTooManyOpenFiles;
    int fd = ::open(loc.Host().c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return OpenError(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return dosAccessDenied;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return DosHandleAdd(fd, access, handle);
}

void EnsureConfigured() {
    if (files.configured) return;
    std::string error;
    std::string cwd = HostCwd();
    if (!DosDrivesConfigure([](const std::string& name) { return DosEnvLookup(name); }, cwd, cwd, error)) {
        // Only reached when nothing checked the settings first; C: is the
        // working directory then, the others as far as they are usable.
        DosDrivesConfigure([](const std::string&) { return static_cast<const char*>(nullptr); }, cwd, cwd, error);
    }
}

}  // namespace

// --- drive settings --------------------------------------------------------

bool DosDrivesConfigure(const std::function<const char*(const std::string&)>& lookup,
                        const std::string& cDefault, const std::string& startDir, std::string& error) {
    std::array<Drive, driveCount> drives;
    for (int d = 0; d < driveCount; ++d) {
        std::string name = std::string("VELMORA_DRIVE_") + static_cast<char>('A' + d);
        const char* value = lookup(name);
        std::string dir = value ? value : (d == driveC ? cDefault : std::string());
        if (dir.empty()) {
            if (value) {
                error = name + "=: empty; give the directory that drive " + static_cast<char>('A' + d) + ": stands for";
                return false;
            }
            continue;
        }
        std::string real = HostRealPath(dir);
        if (real.empty()) {
            error = name + "=" + dir + ": " + ::strerror(errno);
            return false;
        }
        if (!HostIsDir(real)) {
            error = name + "=" + dir + ": not a directory";
            return false;
        }
        drives[d].root = real;
    }
    files.drives = drives;
    files.configured = true;

    std::string start = HostRealPath(startDir);
    int drive = -1;
    std::vector<std::string> parts;
    if (start.empty() || !ContainingDrive(start, driveC, drive, parts)) {
        files.configured = false;
        const char* c = lookup("VELMORA_DRIVE_C");
        error = std::string("VELMORA_DRIVE_C=") + (c ? c : "") + ": the working directory " + startDir +
                " lies on no drive; start the program inside a drive's directory, or leave VELMORA_DRIVE_C unset";
        return false;
    }
    files.drives[drive].startCwd = parts;
    files.startDrive = drive;
    DosFilesReset();
    return true;
}

bool DriveSettingsInit(std::string& error) {
    std::string cwd = HostCwd();
    return DosDrivesConfigure([](const std::string& name) { return static_cast<const char*>(::getenv(name.c_str())); },
                              cwd, cwd, error);
}

void DosFilesReset() {
    DosHandlesReset();
    for (Drive& drive : files.drives) drive.cwd = drive.startCwd;
    files.defaultDrive = files.startDrive;
    if (files.configured) FollowDefaultDrive();
}

bool MapDosPath(const std::string& dosPath, std::string& hostPath) {
    Location loc;
    if (Locate(dosPath, loc) != dosOk) return false;
    hostPath = loc.Host();
    return true;
}

bool HostIsRunnable(const std::string& hostPath) {
    struct stat st;
    return HostStat(hostPath, st) && S_ISREG(st.st_mode) && ::access(hostPath.c_str(), X_OK) == 0;
}

// --- files -----------------------------------------------------------------

uint16_t DosOpen(const Text& path, uint8_t mode, uint16_t& handle) {
    MachineHeartbeat();
    uint8_t access = mode & 0x07;       // the sharing bits above do not matter here
    if (access > openReadWrite) return dosInvalidAccess;
    Location loc;
    uint16_t result = MustExist(Locate(ToStd(path), loc), loc);
    if (result != dosOk) return result;
    struct stat st;
    if (!HostStat(loc.Host(), st)) return OpenError(errno);
    if (!S_ISREG(st.st_mode)) return dosAccessDenied;
    if (access != openRead && ReadOnly(st)) return dosAccessDenied;
    int flags = access == openRead ? O_RDONLY : access == openWrite ? O_WRONLY : O_RDWR;
    return OpenLocated(loc, flags, access, handle);
}

uint16_t DosCreate(const Text& path, uint16_t& handle) {
    MachineHeartbeat();
    Location loc;
    if (Locate(ToStd(path), loc) != dosOk || !loc.parentExists) return dosPathNotFound;
    if (loc.parts.empty()) return dosAccessDenied;          // a drive's root
    if (loc.exists) {
        struct stat st;
        if (!HostStat(loc.Host(), st)) return OpenError(errno);
        if (!S_ISREG(st.st_mode) || ReadOnly(st)) return dosAccessDenied;
    }
    uint16_t result = OpenLocated(loc, O_RDWR | O_CREAT | O_TRUNC, openReadWrite, handle);
    return result == dosFileNotFound ? uint16_t(dosPathNotFound) : result;
}

uint16_t DosCreateNew(const Text& path, uint16_t& handle) {
    MachineHeartbeat();
    Location loc;
    if (Locate(ToStd(path), loc) != dosOk || !loc.parentExists) return dosPathNotFound;
    if (loc.parts.empty()) return dosAccessDenied;          // a drive's root
    // A name in use in any letter case is taken; two programs that make the
    // same name at once are told apart by the kernel (O_EXCL, which a
    // symbolic link does not pass either).
    if (loc.exists) return HostIsDir(loc.Host()) ? uint16_t(dosAccessDenied) : uint16_t(dosFileExists);
    uint16_t result = OpenLocated(loc, O_RDWR | O_CREAT | O_EXCL, openReadWrite, handle);
    return result == dosFileNotFound ? uint16_t(dosPathNotFound) : result;
}

uint16_t DosDelete(const Text& path) {
    MachineHeartbeat();
    Location loc;
    uint16_t result = MustExist(Locate(ToStd(path), loc), loc);
    if (result != dosOk) return result;
    struct stat st;
    if (!HostStat(loc.Host(), st)) return OpenError(errno);
    if (S_ISDIR(st.st_mode)) return dosAccessDenied;         // 41h deletes files only
    if (ReadOnly(st)) return dosAccessDenied;
    if (::unlink(loc.Host().c_str()) != 0) return OpenError(errno);
    return dosOk;
}

// The two names of a rename or a replace: the source must be there, and the
// target's directory.
static uint16_t LocateMove(const Text& from, const Text& to, Location& source, Location& target) {
    uint16_t result = MustExist(Locate(ToStd(from), source), source);
    if (result != dosOk) return result;
    if (Locate(ToStd(to), target) != dosOk || !target.parentExists || target.parts.empty()) return dosPathNotFound;
    return dosOk;
}

uint16_t DosRename(const Text& from, const Text& to) {
    MachineHeartbeat();
    Location source, target;
    if (uint16_t located = LocateMove(from, to, source, target)) return located;
    std::string targetHost = target.Host();
    if (target.exists) {
        if (targetHost != source.Host()) return dosAccessDenied;   // DOS will not rename onto a name in use
        // The same entry under another spelling: take the new spelling.
        Location spelled = target;
        spelled.parts.back() = LastName(ToStd(to));
        targetHost = spelled.Host();
    }
    if (source.drive != target.drive && source.drive >= 0 && target.drive >= 0) return dosNotSameDevice;
    if (::rename(source.Host().c_str(), targetHost.c_str()) != 0)
        return errno == EXDEV ? dosNotSameDevice : OpenError(errno);
    return dosOk;
}

uint16_t DosReplace(const Text& from, const Text& to) {
    MachineHeartbeat();
    Location source, target;
    if (uint16_t located = LocateMove(from, to, source, target)) return located;
    if (source.drive != target.drive && source.drive >= 0 && target.drive >= 0) return dosNotSameDevice;
    const std::string targetHost = target.Host();
    if (target.exists) {
        struct stat st;
        if (!HostStat(targetHost, st)) return OpenError(errno);
        if (!S_ISREG(st.st_mode) || ReadOnly(st)) return dosAccessDenied;
        if (targetHost == source.Host()) return dosAccessDenied;
        // The old file's permissions, and its owner where the process may
        // give it away (root, or a group the user is in); not being allowed
        // to is no failure.
        // (A change of owner may clear mode bits, so the mode comes after.)
        const std::string sourceHost = source.Host();
        if (::chown(sourceHost.c_str(), st.st_uid, st.st_gid) != 0) {
            int ignored = ::chown(sourceHost.c_str(), uid_t(-1), st.st_gid);
            (void)ignored;
        }
        if (::chmod(sourceHost.c_str(), st.st_mode & 07777) != 0) return OpenError(errno);
    }
    if (::rename(source.Host().c_str(), targetHost.c_str()) != 0)
        return errno == EXDEV ? dosNotSameDevice : OpenError(errno);
    return dosOk;
}

// --- drive and directory ---------------------------------------------------

uint8_t DosGetDefaultDrive() {
    MachineHeartbeat();
    EnsureConfigured();
    return static_cast<uint8_t>(files.defaultDrive);
}

void DosSetDefaultDrive(uint8_t drive) {
    MachineHeartbeat();
    EnsureConfigured();
    // DOS leaves the default drive alone when asked for one that does not exist.
    if (drive >= driveCount || files.drives[drive].root.empty()) return;
    files.defaultDrive = drive;
    FollowDefaultDrive();
}

uint16_t DosGetCurrentDir(uint8_t drive, Text& path) {
    MachineHeartbeat();
    EnsureConfigured();
    path.Clear();
    int d = drive == 0 ? files.defaultDrive : drive - 1;
    if (d >= driveCount || files.drives[d].root.empty()) return dosInvalidDrive;
    std::string dos;
    for (const std::string& part : files.drives[d].cwd) {
        if (!dos.empty()) dos += '\\';
        dos += part;
    }
    path.Assign(reinterpret_cast<const uint8_t*>(dos.data()), static_cast<uint16_t>(std::min<size_t>(dos.size(), 255)));
    return dosOk;
}

uint16_t DosChangeDir(const Text& path) {
    MachineHeartbeat();
    std::string dosPath = ToStd(path);
    Location loc;
    if (dosPath.empty() || Locate(dosPath, loc) != dosOk || !loc.exists || !HostIsDir(loc.Host()))
        return dosPathNotFound;
    int drive = loc.drive;
    std::vector<std::string> parts = loc.parts;
    if (drive < 0 && !ContainingDrive(HostRealPath(loc.Host()), files.defaultDrive, drive, parts))
        return dosPathNotFound;                               // a host directory on no drive
    files.drives[drive].cwd = parts;
    if (drive == files.defaultDrive) FollowDefaultDrive();
    return dosOk;
}

// --- the handle table's file functions ------------------------------------

int32_t HostFileRead(HostFile file, void* buffer, uint16_t count) {
    for (;;) {
        ssize_t n = ::read(static_cast<int>(file), buffer, count);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : static_cast<int32_t>(n);
    }
}

int32_t HostFileWrite(HostFile file, const void* buffer, uint16_t count) {
    for (;;) {
        ssize_t n = ::write(static_cast<int>(file), buffer, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? hostWriteDiskFull : -1;
        return static_cast<int32_t>(n);
    }
}

bool HostFileTruncateHere(HostFile file) {
    off_t at = ::lseek(static_cast<int>(file), 0, SEEK_CUR);
    return at >= 0 && ::ftruncate(static_cast<int>(file), at) == 0;
}

bool HostFileWhere(HostFile file, bool atEnd, uint64_t& position) {
    off_t at = ::lseek(static_cast<int>(file), 0, atEnd ? SEEK_END : SEEK_CUR);
    if (at < 0) return false;
    position = static_cast<uint64_t>(at);
    return true;
}

bool HostFileSeekTo(HostFile file, uint32_t position) {
    return ::lseek(static_cast<int>(file), static_cast<off_t>(position), SEEK_SET) >= 0;
}

void HostFileClose(HostFile file) {
    if (file >= 0) ::close(static_cast<int>(file));
}

namespace {

// The full disk's saved file size limit and the handling of the signal that
// would end the process for a write past it (ignored meanwhile: EFBIG instead).
struct FullDisk {
    bool on = false;
    rlimit saved{};
    struct sigaction savedSignal {};
};

FullDisk fullDisk;

}  // namespace

void HostDiskFull(bool full) {
    if (full == fullDisk.on) return;
    if (full) {
        ::getrlimit(RLIMIT_FSIZE, &fullDisk.saved);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &fullDisk.savedSignal);
        rlimit none = fullDisk.saved;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &none);
    } else {
        ::setrlimit(RLIMIT_FSIZE, &fullDisk.saved);
        ::sigaction(SIGXFSZ, &fullDisk.savedSignal, nullptr);
    }
    fullDisk.on = full;
}
