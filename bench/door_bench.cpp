// What a whole call of the real door costs: build/velmora on the sample board
// (or a board of large screen files made here), the caller on one end of a
// socket pair (VELMORA_COM2=fd:N), the sysop's terminal on a pty whose output
// is read and counted, or under tmux. Figures:
//   startup     exec to the caller's first byte, no probe answer awaited
//               (goal: at most 5 ms)
//   call        the sample board's whole call, probes unanswered: wall time,
//               less the probe waits (timed at the caller, from the first
//               query to the first byte after the second wait) and the
//               sponsor record's delay (goal: at most 50 ms); peak resident
//               memory (goal: at most 8 MB); bytes written to the sysop's
//               terminal per byte sent to the caller on the appeal screen
//               (goal: at most 3)
//   throughput  a large ANSI screen file to the caller, probes answered at
//               once, the local mirror on (goal: at least 1.15 MB/s)
//
//   door_bench [all|startup|call|throughput|tmux] [startup runs (100)] [screen file MiB (8)]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include "bench/bench_util.h"

using namespace benchutil;

extern char** environ;

namespace {

const std::string sampleDir = VELMORA_SOURCE_DIR "/sample";

std::string DoorPath() { return ThisDirectory() + "/../velmora"; }

// One received piece of the caller's stream.
struct Piece {
    uint64_t at;          // µs since the spawn
    size_t size;
    std::string bytes;    // kept for the first keepBytes of the stream only
};

struct CallRun {
    bool ok = false;
    int exitCode = -1;
    uint64_t wallMicros = 0;        // spawn to the door's end
    std::vector<Piece> pieces;
    long maxRssKb = 0;
    uint64_t spawnedAt = 0;
};

std::string Joined(const std::vector<Piece>& pieces) {
    std::string all;
    for (const Piece& p : pieces) all += p.bytes;
    return all;
}

size_t TotalSize(const std::vector<Piece>& pieces) {
    size_t total = 0;
    for (const Piece& p : pieces) total += p.size;
    return total;
}

// The time (µs since spawn) at which byte number index of the stream arrived.
uint64_t ArrivalOf(const std::vector<Piece>& pieces, size_t index) {
    size_t seen = 0;
    for (const Piece& p : pieces) {
        if (index < seen + p.size) return p.at;
        seen += p.size;
    }
    return pieces.empty() ? 0 : pieces.back().at;
}

struct Spawn {
    std::string directory;          // the door's working directory and drive C:
    std::string console = "none";   // VELMORA_CONSOLE
    std::string com2;               // VELMORA_COM2 ("" = the socket pair)
};

pid_t SpawnDoor(const Spawn& how, int callerFd, uint64_t& spawnedAt) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (strncmp(*e, "VELMORA_", 8) == 0) continue;
        env.push_back(*e);
    }
    env.push_back("VELMORA_COM2=" + (how.com2.empty() ? "fd:" + std::to_string(callerFd) : how.com2));
    env.push_back("VELMORA_CONSOLE=" + how.console);
    env.push_back("VELMORA_DRIVE_C=" + how.directory);
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string door = DoorPath();
    const char* argv[] = {door.c_str(), "VELMORA.CFG", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, how.directory.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);   // the pty is not ours
    pid_t pid = -1;
    spawnedAt = NowMicros();
    int error = posix_spawn(&pid, door.c_str(), &actions, &attributes, const_cast<char**>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        fprintf(stderr, "door_bench: cannot start %s: %s\n", door.c_str(), strerror(error));
        return -1;
    }
    return pid;
}

// The caller's side of one call: reads everything until the door hangs up;
// answers each RIP query with "x" when answer is set; hangs up itself after
// the first byte when firstByteOnly is set.
// Only the first keepBytes of the stream are kept: the driver stays small.
CallRun Call(const Spawn& how, bool answer, bool firstByteOnly, size_t keepBytes = SIZE_MAX) {
    CallRun run;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return run;
    fcntl(pair[0], F_SETFD, FD_CLOEXEC);
    pid_t pid = SpawnDoor(how, pair[1], run.spawnedAt);
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        return run;
    }
    int fd = pair[0];
    PeakMemoryWatch memory;
    memory.Start(pid);
    size_t received = 0;
    std::string seen;
    size_t queriesAnswered = 0;
    char buffer[65536];
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0) break;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        size_t kept = received < keepBytes ? std::min(size_t(n), keepBytes - received) : 0;
        run.pieces.push_back({NowMicros() - run.spawnedAt, size_t(n), std::string(buffer, kept)});
        received += size_t(n);
        if (firstByteOnly) break;
        if (answer && queriesAnswered < 2) {
            seen.append(buffer, size_t(n));
            size_t count = 0;
            for (size_t at = seen.find("\x1b[!"); at != std::string::npos; at = seen.find("\x1b[!", at + 1)) ++count;
            while (queriesAnswered < count && queriesAnswered < 2) {
                WriteAll(fd, "x", 1);
                ++queriesAnswered;
            }
            if (queriesAnswered == 2) seen.clear();
        }
    }
    close(fd);
    int status = 0;
    siginfo_t info;
    waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);   // ended, not yet reaped
    run.wallMicros = NowMicros() - run.spawnedAt;
    run.maxRssKb = memory.StopKb();
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.ok = run.exitCode == 0 && !run.pieces.empty();
    return run;
}

// --- start-up ------------------------------------------------------------------

void StartupFigure(int runs) {
    printf("\n### start-up: exec to the caller's first byte (%d runs each)\n\n", runs);
    printf("| sysop's terminal | median | p90 | max | goal |\n|---|---|---|---|---|\n");
    for (bool withPty : {false, true}) {
        std::vector<uint64_t> times;
        for (int i = 0; i < runs; ++i) {
            SysopPty pty;
            Spawn how;
            how.directory = sampleDir;
            if (withPty) {
                if (!pty.Open()) return;
                how.console = pty.SlaveName();
            }
            CallRun run = Call(how, false, true);
            if (run.pieces.empty()) {
                fprintf(stderr, "door_bench: no first byte\n");
                return;
            }
            times.push_back(run.pieces.front().at);
        }
        printf("| %s | %.2f ms | %.2f ms | %.2f ms | ≤ 5 ms |\n", withPty ? "a pty" : "none",
               double(Percentile(times, 0.5)) / 1000, double(Percentile(times, 0.9)) / 1000,
               double(Percentile(times, 1.0)) / 1000);
        fflush(stdout);
    }
}

// --- the whole call ------------------------------------------------------------

uint16_t SampleDelayMs() {
    std::ifstream in(sampleDir + "/Velmora.Dat", std::ios::binary);
    char record[74] = {};
    in.read(record, sizeof record);
    return uint16_t(uint8_t(record[32]) | (uint8_t(record[33]) << 8));
}

struct CallPhases {
    bool ok = false;
    uint64_t firstByte = 0, probeStart = 0, secondQuery = 0, appealStart = 0, appealEnd = 0, bannerStart = 0, lastByte = 0;
    size_t appealFrom = 0, appealTo = 0;   // byte indexes of the appeal screen in the stream
};

// The stream: clear, RIP query, RIP query, appeal screen, (delay), banner.
CallPhases Phases(const CallRun& run) {
    CallPhases ph;
    std::string all = Joined(run.pieces);
    size_t q1 = all.find("\x1b[!");
    size_t q2 = q1 == std::string::npos ? q1 : all.find("\x1b[!", q1 + 1);
    if (q2 == std::string::npos) return ph;
    ph.appealFrom = q2 + 12;   // the query and its rub-outs
    ph.firstByte = run.pieces.front().at;
    ph.probeStart = ArrivalOf(run.pieces, q1);
    ph.secondQuery = ArrivalOf(run.pieces, q2);
    ph.appealStart = ArrivalOf(run.pieces, ph.appealFrom);
    // The delay is the longest silence after the appeal starts.
    uint64_t widest = 0;
    size_t seen = 0;
    for (size_t i = 0; i + 1 < run.pieces.size(); ++i) {
        seen += run.pieces[i].bytes.size();
        if (run.pieces[i].at < ph.appealStart) continue;
        uint64_t gap = run.pieces[i + 1].at - run.pieces[i].at;
        if (gap > widest) {
            widest = gap;
            ph.appealEnd = run.pieces[i].at;
            ph.bannerStart = run.pieces[i + 1].at;
            ph.appealTo = seen;
        }
    }
    ph.lastByte = run.pieces.back().at;
    ph.ok = widest > 0;
    return ph;
}

void CallFigure(int runs) {
    uint16_t delayMs = SampleDelayMs();
    printf("\n### whole call on the sample board, probes unanswered (sponsor record's delay %u ms)\n\n", delayMs);
    printf("| sysop's terminal | wall | probe waits | door's own time (wall - probes - delay) | "
           "= start-up + appeal + delay's overrun + banner and exit | "
           "peak RSS | terminal bytes per caller byte, appeal screen | whole call |\n");
    printf("|---|---|---|---|---|---|---|---|\n");
    for (bool withPty : {false, true}) {
        for (int i = 0; i < runs; ++i) {
            SysopPty pty;
            Spawn how;
            how.directory = sampleDir;
            if (withPty) {
                if (!pty.Open(true)) return;
                how.console = pty.SlaveName();
            }
            CallRun run = Call(how, false, false);
            CallPhases ph = Phases(run);
            if (!run.ok || !ph.ok) {
                fprintf(stderr, "door_bench: the call did not run its course (exit %d)\n", run.exitCode);
                return;
            }
            uint64_t probes = ph.appealStart - ph.probeStart;
            double own = (double(run.wallMicros) - double(probes) - delayMs * 1000.0) / 1000.0;
            std::string ratio = "-", whole = "-";
            if (withPty) {
                usleep(100000);   // the last picture
                uint64_t termAppeal = 0, termAll = pty.Bytes();
                // From the middle of the second probe's silence to the
                // banner: the port lines and the appeal screen, whichever of
                // the two ends got its bytes first.
                uint64_t from = ph.secondQuery + (ph.appealStart - ph.secondQuery) / 2;
                for (auto& [at, n] : pty.Reads()) {
                    uint64_t t = at - run.spawnedAt;
                    if (t >= from && t < ph.bannerStart) termAppeal += n;
                }
                size_t callerAppeal = ph.appealTo - ph.appealFrom;
                char text[64];
                snprintf(text, sizeof text, "%.2f (%llu / %zu)", double(termAppeal) / double(callerAppeal),
                         (unsigned long long)termAppeal, callerAppeal);
                ratio = text;
                size_t callerAll = TotalSize(run.pieces);
                snprintf(text, sizeof text, "%.2f (%llu / %zu)", double(termAll) / double(callerAll),
                         (unsigned long long)termAll, callerAll);
                whole = text;
            }
            printf("| %s | %.1f ms | %.1f ms | %.1f ms | %.1f + %.1f + %.1f + %.1f ms | %.1f MB | %s | %s |\n",
                   withPty ? "a pty" : "none", double(run.wallMicros) / 1000, double(probes) / 1000, own,
                   double(ph.probeStart) / 1000, double(ph.appealEnd - ph.appealStart) / 1000,
                   double(ph.bannerStart - ph.appealEnd) / 1000 - delayMs,
                   double(run.wallMicros - ph.bannerStart) / 1000, double(run.maxRssKb) / 1024, ratio.c_str(),
                   whole.c_str());
            fflush(stdout);
        }
    }
}

// --- throughput ------------------------------------------------------------------

// A board of its own in a scratch directory: the sample's configuration and
// drop file, a sponsor record naming BIG.ANS, no delay, and BIG.ANS itself:
// 80-column lines of text and blocks with a few colour changes each.
std::string MakeScreenBoard(double mebibytes) {
    char pattern[] = "/tmp/velmora-bench-XXXXXX";
    if (!mkdtemp(pattern)) return "";
    std::string dir = pattern;
    mkdir((dir + "/NODE1").c_str(), 0755);
    auto copy = [&](const std::string& from, const std::string& to) {
        std::ifstream in(sampleDir + "/" + from, std::ios::binary);
        std::ofstream out(dir + "/" + to, std::ios::binary);
        out << in.rdbuf();
    };
    copy("VELMORA.CFG", "VELMORA.CFG");
    copy("NODE1/DOOR.SYS", "NODE1/DOOR.SYS");
    auto field = [](const std::string& text, size_t capacity) {
        std::string f(1, char(text.size()));
        f += text;
        f.resize(capacity + 1, '\0');
        return f;
    };
    std::string record = field("", 30) + '\0' + std::string("\0\0", 2) + '\1' + field("BIG.ANS", 12) +
                         field("BIG.ASC", 12) + field("BIG.RIP", 12);
    std::ofstream(dir + "/Velmora.Dat", std::ios::binary) << record;
    std::ofstream out(dir + "/BIG.ANS", std::ios::binary);
    size_t target = size_t(mebibytes * 1024 * 1024), written = 0;
    static const char* colours[] = {"\x1b[0;1;33;44m", "\x1b[0;36;40m", "\x1b[1;37m", "\x1b[0;31;40m"};
    for (unsigned n = 0; written < target; ++n) {
        std::string line = colours[n % 4];
        for (int i = 0; i < 30; ++i) line += char('A' + (n + i) % 26);
        line += colours[(n + 1) % 4];
        for (int i = 0; i < 20; ++i) line += char(0xB0 + (n + i) % 3);   // shade blocks
        line += colours[(n + 2) % 4];
        for (int i = 0; i < 29; ++i) line += char('a' + (n * 7 + i) % 26);
        line += "\r\n";
        out << line;
        written += line.size();
    }
    return dir;
}

void RemoveBoard(const std::string& dir) {
    for (const char* f : {"/VELMORA.CFG", "/NODE1/DOOR.SYS", "/Velmora.Dat", "/BIG.ANS"}) unlink((dir + f).c_str());
    rmdir((dir + "/NODE1").c_str());
    rmdir(dir.c_str());
}

struct Rate {
    bool ok = false;
    double megabytesPerSecond = 0;
    size_t bytes = 0;
    double seconds = 0;
    long maxRssKb = 0;
};

// The stream after the second query's answer: the file's lines, the banner.
Rate RateOf(const CallRun& run) {
    Rate r;
    std::string all = Joined(run.pieces);
    size_t q1 = all.find("\x1b[!");
    size_t q2 = q1 == std::string::npos ? q1 : all.find("\x1b[!", q1 + 1);
    if (q2 == std::string::npos) return r;
    size_t from = q2 + 12;
    uint64_t start = ArrivalOf(run.pieces, q2);   // the answer went out at once
    r.bytes = TotalSize(run.pieces) - from;
    r.seconds = double(run.pieces.back().at - start) / 1e6;
    r.megabytesPerSecond = double(r.bytes) / r.seconds / 1e6;
    r.maxRssKb = run.maxRssKb;
    r.ok = run.ok;
    return r;
}

void PrintRate(const char* terminal, const Rate& r) {
    char rss[32] = "-";   // not known for a door started by tmux
    if (r.maxRssKb) snprintf(rss, sizeof rss, "%.1f MB", double(r.maxRssKb) / 1024);
    printf("| %s | %.2f MB/s | %.1f MB in %.2f s | %s | ≥ 1.15 MB/s |\n", terminal, r.megabytesPerSecond,
           double(r.bytes) / 1e6, r.seconds, rss);
    fflush(stdout);
}

void ThroughputFigure(double mebibytes) {
    std::string board = MakeScreenBoard(mebibytes);
    if (board.empty()) return;
    printf("\n### output: a %.0f MiB ANSI screen file to the caller, the local mirror on\n\n", mebibytes);
    printf("| sysop's terminal | to the caller | bytes | peak RSS | goal |\n|---|---|---|---|---|\n");
    for (bool withPty : {false, true}) {
        SysopPty pty;
        Spawn how;
        how.directory = board;
        if (withPty) {
            if (!pty.Open()) break;
            how.console = pty.SlaveName();
        }
        CallRun run = Call(how, true, false, 65536);
        Rate r = RateOf(run);
        if (!r.ok) fprintf(stderr, "door_bench: the screen file did not arrive (exit %d)\n", run.exitCode);
        PrintRate(withPty ? "a pty (read at once)" : "none", r);
    }
    RemoveBoard(board);
}

// --- the same under tmux ---------------------------------------------------------

int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(s);
        return -1;
    }
    int port = ntohs(a.sin_port);
    close(s);
    return port;
}

int Connect(int port, int timeoutMs) {
    uint64_t deadline = NowMicros() + uint64_t(timeoutMs) * 1000;
    while (NowMicros() < deadline) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
        close(s);
        usleep(2000);
    }
    return -1;
}

// The sysop's terminal is a tmux pane (a private server); the caller connects
// to a listening COM2. Timed from the second query's answer to the hang-up.
void TmuxFigure(double mebibytes, const std::string& what) {
    if (system("command -v tmux >/dev/null 2>&1") != 0) {
        printf("\n(tmux not installed: no tmux figure)\n");
        return;
    }
    std::string board = what == "throughput" ? MakeScreenBoard(mebibytes) : sampleDir;
    int port = FreePort();
    std::string server = "velmora-bench-" + std::to_string(getpid());
    std::string command = "tmux -L " + server + " -f /dev/null new-session -d -x 80 -y 25 " +
                          "\"cd '" + board + "' && env -u TMUX VELMORA_DRIVE_C='" + board +
                          "' VELMORA_COM2=listen:127.0.0.1:" + std::to_string(port) + " '" + DoorPath() +
                          "' VELMORA.CFG; tmux -L " + server + " wait -S done\"";
    if (system(command.c_str()) != 0) {
        fprintf(stderr, "door_bench: tmux did not start\n");
        return;
    }
    int fd = Connect(port, 5000);
    CallRun run;
    run.spawnedAt = NowMicros();
    if (fd >= 0) {
        std::string seen;
        int answered = 0;
        char buffer[65536];
        for (;;) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0) break;
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            size_t keep = what == "throughput" && answered == 2 ? 0 : size_t(n);
            run.pieces.push_back({NowMicros() - run.spawnedAt, size_t(n), std::string(buffer, keep)});
            if (what == "throughput" && answered < 2) {
                seen.append(buffer, size_t(n));
                size_t count = 0;
                for (size_t at = seen.find("\x1b[!"); at != std::string::npos; at = seen.find("\x1b[!", at + 1))
                    ++count;
                while (answered < 2 && size_t(answered) < count) {
                    WriteAll(fd, "x", 1);
                    ++answered;
                }
            }
        }
        close(fd);
        run.wallMicros = NowMicros() - run.spawnedAt;
        run.ok = !run.pieces.empty();
    }
    int ignored = system(("tmux -L " + server + " wait done; tmux -L " + server + " kill-server 2>/dev/null").c_str());
    (void)ignored;
    if (what == "throughput") {
        Rate r = RateOf(run);
        printf("\n### output under tmux: the %.0f MiB screen file, the sysop's terminal a tmux pane\n\n", mebibytes);
        printf("| sysop's terminal | to the caller | bytes | peak RSS | goal |\n|---|---|---|---|---|\n");
        PrintRate("tmux 80x25", r);
        RemoveBoard(board);
    } else {
        CallPhases ph = Phases(run);
        uint16_t delayMs = SampleDelayMs();
        if (!run.ok || !ph.ok) {
            fprintf(stderr, "door_bench: the call under tmux did not run its course (%zu bytes)\n",
                    TotalSize(run.pieces));
            return;
        }
        uint64_t probes = ph.appealStart - ph.probeStart;
        // From the connection (the door was waiting for it) to the hang-up.
        printf("\n### whole call under tmux, from the caller's connection to the hang-up\n\n");
        printf("| sysop's terminal | wall | probe waits | door's own time | goal |\n|---|---|---|---|---|\n");
        printf("| tmux 80x25 | %.1f ms | %.1f ms | %.1f ms | ≤ 50 ms |\n", double(run.wallMicros) / 1000,
               double(probes) / 1000, (double(run.wallMicros) - double(probes) - delayMs * 1000.0) / 1000);
    }
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string what = argc > 1 ? argv[1] : "all";
    int startupRuns = argc > 2 ? atoi(argv[2]) : 100;
    double mebibytes = argc > 3 ? atof(argv[3]) : 8;
    signal(SIGPIPE, SIG_IGN);
    struct stat st;
    if (stat(DoorPath().c_str(), &st) != 0) {
        fprintf(stderr, "door_bench: %s is not built\n", DoorPath().c_str());
        return 1;
    }
    printf("door_bench: %s\n", MachineLine().c_str());
    if (what == "all" || what == "startup") StartupFigure(startupRuns);
    if (what == "all" || what == "call") CallFigure(3);
    if (what == "all" || what == "throughput") ThroughputFigure(mebibytes);
    if (what == "all" || what == "tmux") TmuxFigure(mebibytes, "throughput");
    if (what == "all" || what == "tmux" || what == "tmuxcall") TmuxFigure(mebibytes, "call");
    return 0;
}
