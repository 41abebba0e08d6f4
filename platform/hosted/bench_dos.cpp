// The bench's side of the DOS services: a fresh scratch directory per power-on
// as the root of drive C: and the current directory (removed at the next
// power-on and at the end of the test program), the environment and the
// multitasking host to pose as from the options, and what the program
// reported, ran and asked of hosts.
//
// Host poses: 2Fh/1600h answers windowsAnswer when it is not 0, else 03h for
// host 2 (Windows enhanced mode), else 00h; 21h/2B01h with DESQview's
// signature answers AL = 00h for host 1; DOS's version is dosVersion, except
// that hosts 3 and 4 left at the plain 6.00 answer 20.00 and 20.10.
// DosExec calls the BenchOnExec handler when one is set; without one it runs
// the program for real, in the bench's environment.
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/hosted/bench.h"
#include "platform/hosted/dosstate.h"
#include "platform/hosted/hosted.h"

namespace {

namespace fs = std::filesystem;

struct Scratch {
    std::string dir;
    std::string homeDir;        // where the test program started
    unsigned long owner = 0;    // the process that made dir

    ~Scratch() { Remove(); }

    void Remove() {
        // A forked child that ends through exit() must leave its parent's directory alone.
        if (dir.empty() || HostProcessId() != owner) return;
        std::error_code ignored;
        if (!homeDir.empty()) fs::current_path(homeDir, ignored);
        fs::remove_all(dir, ignored);
        dir.clear();
    }
};

Scratch scratch;

// A new directory of the bench's own under the temporary directory (TMPDIR
// where set), made anew, never one that was there.
std::string MakeScratchDir() {
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error) base = ".";
    static unsigned made = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        fs::path dir = base / ("velmora-bench-" + std::to_string(HostProcessId()) + "-" + std::to_string(++made) + "-" +
                               std::to_string(std::random_device{}() % 1000000u));
        if (fs::create_directory(dir, error)) return dir.string();
    }
    fprintf(stderr, "bench: cannot make a scratch directory under %s: %s\n", base.string().c_str(),
            error.message().c_str());
    abort();
}

fs::path InScratch(const std::string& name) { return fs::path(scratch.dir) / name; }

}  // namespace

void BenchDiskFull(bool full) { HostDiskFull(full); }

void DosBenchPowerOn(const BenchOptions& options) {
    BenchDiskFull(false);
    if (scratch.homeDir.empty()) {
        std::error_code error;
        scratch.homeDir = fs::current_path(error).string();
        if (error) scratch.homeDir.clear();
    }
    std::string previous = scratch.owner == HostProcessId() ? scratch.dir : std::string();
    scratch.dir = MakeScratchDir();
    scratch.owner = HostProcessId();
    if (!previous.empty()) {
        std::error_code ignored;
        fs::remove_all(previous, ignored);
    }

    dosWorld = DosWorld();
    dosWorld.bench = true;
    dosWorld.env = options.env;
    dosWorld.host = options.host;
    dosWorld.windowsAnswer = options.windowsAnswer;
    dosWorld.dosVersion = options.dosVersion;

    const std::string c = scratch.dir;
    auto lookup = [&c](const std::string& name) -> const char* {
        if (name == "VELMORA_DRIVE_C") return c.c_str();
        return DosEnvLookup(name);
    };
    std::string error;
    if (!DosDrivesConfigure(lookup, c, c, error)) {
        fprintf(stderr, "bench: %s; only drive C: is mapped\n", error.c_str());
        DosDrivesConfigure([&c](const std::string& name) -> const char* {
            return name == "VELMORA_DRIVE_C" ? c.c_str() : nullptr;
        }, c, c, error);
    }
}

std::string BenchDir() { return scratch.dir; }

std::string BenchHostPath(const std::string& name) { return InScratch(name).make_preferred().string(); }

void BenchWriteFile(const std::string& name, const std::string& bytes) {
    fs::path path = InScratch(name);
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string BenchReadFile(const std::string& name) {
    std::ifstream in(InScratch(name), std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

bool BenchFileExists(const std::string& name) {
    std::error_code ignored;
    return fs::exists(InScratch(name), ignored);
}

std::vector<std::string> BenchReports() {
    std::vector<std::string> reports = dosWorld.reports;
    if (!dosWorld.reportPartial.empty()) reports.push_back(dosWorld.reportPartial);
    return reports;
}

void BenchOnExec(std::function<uint16_t(const std::string& program, const std::string& tail)> handler) {
    dosWorld.onExec = std::move(handler);
}

std::vector<std::string> BenchHostCalls() { return dosWorld.hostCalls; }
