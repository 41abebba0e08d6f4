// The sysop terminal's key decoder on any bytes, arriving in pieces at any
// times: it gives the same keys and deadlines whether a piece comes whole or
// byte by byte, and once a waiting sequence's time is up nothing waits.
//
// Input: pieces of [length byte][time step byte, in milliseconds][bytes].
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/hosted/keydecode.h"

#define CHECK(condition, what)                                          \
    do {                                                                \
        if (!(condition)) {                                             \
            fprintf(stderr, "fuzz check failed: %s: %s\n", #condition, what); \
            abort();                                                    \
        }                                                               \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KeyDecoder whole, bytewise;
    std::vector<uint16_t> keysWhole, keysBytewise;
    uint64_t now = 1000000;
    size_t at = 0;
    while (at < size) {
        size_t length = data[at++];
        uint64_t step = at < size ? data[at++] : 0;
        if (length > size - at) length = size - at;
        now += step * 1000;
        if (length == 0) {
            // No bytes: only the clock has moved.
            whole.Expire(now, keysWhole);
            bytewise.Expire(now, keysBytewise);
        } else {
            whole.Feed(data + at, length, now, keysWhole);
            for (size_t i = 0; i < length; ++i) bytewise.Feed(data + at + i, 1, now, keysBytewise);
        }
        at += length;
        CHECK(keysWhole == keysBytewise, "keys differ between a whole piece and its bytes");
        uint64_t dw = 0, db = 0;
        bool ww = whole.Deadline(dw), wb = bytewise.Deadline(db);
        CHECK(ww == wb && (!ww || dw == db), "deadlines differ");
        CHECK(!ww || dw >= now, "a sequence waits with its time already up");
    }
    uint64_t deadline = 0;
    if (whole.Deadline(deadline)) {
        whole.Expire(deadline, keysWhole);
        CHECK(!whole.Deadline(deadline), "a sequence still waits after its time is up");
    }
    return 0;
}
