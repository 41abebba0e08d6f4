// The cost of a machine-service call: every call is a heartbeat (interrupt
// delivery, the pump and the sysop's screen when due), and an ANSI
// interpreter writing video memory makes one per character.
#include <benchmark/benchmark.h>

#include "platform/hosted/bench.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"

namespace {

void PokeWordOnTheBench(benchmark::State& state) {
    BenchPowerOn();
    uint16_t offset = 0;
    for (auto _ : state) {
        PokeWord(colourVideoSegment, offset, uint16_t(0x0741 + (offset & 0x0F)));
        offset = uint16_t((offset + 2) % 4000);
    }
}
BENCHMARK(PokeWordOnTheBench);

// A real run's heartbeat: the clock looked at every 16 calls, the pump every
// millisecond (no connections or terminal attached here).
void PokeWordInARealRun(benchmark::State& state) {
    BenchPowerOn();
    machineMode = MachineMode::real;
    uint16_t offset = 0;
    for (auto _ : state) {
        PokeWord(colourVideoSegment, offset, uint16_t(0x0741 + (offset & 0x0F)));
        offset = uint16_t((offset + 2) % 4000);
    }
    machineMode = MachineMode::bench;
}
BENCHMARK(PokeWordInARealRun);

// A port read through the bus (the mask register: no polling, so no sleep).
void PortReadInARealRun(benchmark::State& state) {
    BenchPowerOn();
    machineMode = MachineMode::real;
    for (auto _ : state) benchmark::DoNotOptimize(PortIn(0x21));
    machineMode = MachineMode::bench;
}
BENCHMARK(PortReadInARealRun);

}  // namespace

BENCHMARK_MAIN();
