// How the serial driver lets its line go on the virtual PC: what has left the
// UART model's shift register is handed to its connection at the latest when
// the program ends, so nothing needs waiting for once the transmitter shows
// empty. The bench may pose as the DOS build's machine.
#include "platform/hosted/bench.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"

LineDrain TransmitterDrain() {
    if (machineMode == MachineMode::bench) {
        const BenchOptions& options = BenchCurrentOptions();
        return {options.drainBudgetTicks, options.drainSettleTicks};
    }
    return {36, 0};   // two seconds: 16 FIFO bytes take 0.6 s at 300 bps
}
