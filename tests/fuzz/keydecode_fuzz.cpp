// The sysop terminal's key decoder on any bytes, arriving in pieces at any
// times: it gives the same keys and deadlines whether a piece comes whole or
// byte by byte, and once a waiting sequence's time is up nothing waits.
//
// Input: pieces of [length byte][time step byte, in milliseconds][bytes].
#include <string>
#include <vector>

#include "platform/hosted/keydecode.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KeyDecoder whole, bytewise;
    std::vector<uint16_t> keysWhole, keysBytewise;
    uint64_t now = 1000000;
    FuzzInput in(data, size);
    while (in.Left()) {
        const size_t length = in.Byte();
        const uint64_t step = in.Byte();
        const std::string piece = in.Bytes(length);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(piece.data());
        now += step * 1000;
        if (piece.empty()) {
            // No bytes: only the clock has moved.
            whole.Expire(now, keysWhole);
            bytewise.Expire(now, keysBytewise);
        } else {
            whole.Feed(bytes, piece.size(), now, keysWhole);
            for (size_t i = 0; i < piece.size(); ++i) bytewise.Feed(bytes + i, 1, now, keysBytewise);
        }
        FUZZ_CHECK(keysWhole == keysBytewise, "keys differ between a whole piece and its bytes");
        uint64_t dw = 0, db = 0;
        bool ww = whole.Deadline(dw), wb = bytewise.Deadline(db);
        FUZZ_CHECK(ww == wb && (!ww || dw == db), "deadlines differ");
        FUZZ_CHECK(!ww || dw >= now, "a sequence waits with its time already up");
    }
    uint64_t deadline = 0;
    if (whole.Deadline(deadline)) {
        whole.Expire(deadline, keysWhole);
        FUZZ_CHECK(!whole.Deadline(deadline), "a sequence still waits after its time is up");
    }
    return 0;
}
