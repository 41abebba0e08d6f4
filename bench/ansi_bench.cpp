// The local ANSI interpreter's speed: bytes per second of a mixed stream of
// text, colour changes (SGR), cursor positioning (CUP, CUF, CUB, save and
// restore), clear to end of line, line ends and scrolling, into video memory
// through the console layer, in the door's window (rows 1-23), one
// AnsiInterpret call per byte as console output makes them. Goal: at least
// 50 MB/s. Google Benchmark; on the bench's machine and with a real run's
// heartbeat (the clock looked at every 16 machine-service calls).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/console.h"
#include "platform/hosted/bench.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"
#include "runtime/runtime.h"

namespace {

// About 64 KB of what ANSI screens are made of: a third of the bytes are
// sequences.
std::string MixedStream() {
    static const char* colours[] = {"\x1b[0;1;33;44m", "\x1b[36m", "\x1b[1;37;41m", "\x1b[0m", "\x1b[5;32m"};
    std::string s;
    for (unsigned n = 0; s.size() < 65536; ++n) {
        s += "\x1b[" + std::to_string(1 + n % 23) + ";" + std::to_string(1 + (n * 7) % 40) + "H";
        s += colours[n % 5];
        s += "The Lantern Room ";
        s += colours[(n + 2) % 5];
        for (int i = 0; i < 12; ++i) s += char(0xB0 + (n + i) % 4);
        s += "\x1b[s\x1b[3C";
        s += colours[(n + 3) % 5];
        s += "keeps its lights on";
        s += "\x1b[u\x1b[2D\x1b[K";
        if (n % 4 == 0) s += "\r\n";
    }
    return s;
}

void Interpret(benchmark::State& state, bool realRun) {
    BenchPowerOn();
    ConInit();
    ConWindow(1, 1, 80, 23);
    if (realRun) machineMode = MachineMode::real;
    const std::string stream = MixedStream();
    for (auto _ : state) {
        for (char c : stream) AnsiInterpret(uint8_t(c));
    }
    benchmark::DoNotOptimize(PeekWord(colourVideoSegment, 0));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    machineMode = MachineMode::bench;
}

void AnsiInterpreterOnTheBench(benchmark::State& state) { Interpret(state, false); }
BENCHMARK(AnsiInterpreterOnTheBench)->Unit(benchmark::kMicrosecond);

void AnsiInterpreterInARealRun(benchmark::State& state) { Interpret(state, true); }
BENCHMARK(AnsiInterpreterInARealRun)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
