// The sysop's keyboard: the byte sequences a terminal sends for its keys,
// decoded into PC key codes (scan code << 8 | character, F1 = 0x3B00).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

// One row of the key table: what a terminal sends, the PC key it stands for.
struct KeySeq {
    const char* bytes;
    uint16_t pcKey;
    const char* name;
};
extern const KeySeq keySeqs[];
extern const size_t keySeqCount;

// The PC key code of a single byte typed at the terminal (printable ASCII with
// the scan code of its key on a US keyboard, control codes as Ctrl-letter,
// Enter, Tab, Backspace, Esc); 0 for bytes of 80h and above.
uint16_t KeyFromAscii(uint8_t ch);
// The PC code of Alt with the key that types ch (Alt-D = 0x2000), 0 when the
// PC has none.
uint16_t KeyAltOf(uint8_t ch);

// Terminal bytes in, PC keys out. A sequence that is the start of a longer
// one waits: until more bytes arrive, or until escapeMicros have passed on
// the caller's clock, when a lone ESC is the Esc key and ESC with a key is
// Alt with that key. Sequences of the terminal's escape syntax that name no
// key are dropped whole, so they never type their tail.
class KeyDecoder {
public:
    static constexpr uint64_t escapeMicros = 100000;
    static constexpr size_t capacity = 32;

    // Bytes that arrived at clock time now; the keys they complete are
    // appended to keys.
    void Feed(const uint8_t* bytes, size_t count, uint64_t now, std::vector<uint16_t>& keys);
    // Let a partial sequence whose time is up go as what it is.
    void Expire(uint64_t now, std::vector<uint16_t>& keys);
    // The time a waiting sequence expires; false when nothing waits.
    bool Deadline(uint64_t& clockMicros) const;
    void Reset();

private:
    void Decode(bool force, std::vector<uint16_t>& keys);

    uint8_t pending_[capacity];
    size_t length_ = 0;
    uint64_t deadline_ = 0;
    bool discarding_ = false;   // inside an over-long control sequence
};
