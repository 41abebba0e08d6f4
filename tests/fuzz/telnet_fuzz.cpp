// The telnet layer over a transport from outside: the caller's bytes (any
// negotiation, subnegotiation, broken sequences) come in pieces, the door
// reads them into buffers of any size and sends, while the transport now and
// then takes nothing. A read never gives more than asked nor more than came
// in, and whatever the caller sends, what the door sends arrives whole and in
// order once the transport takes bytes again.
//
// Input: operations, each one byte and its arguments:
//   0 n bytes  n bytes arrive from the caller
//   1 n        the door reads into a buffer of n bytes
//   2 n bytes  the door sends n bytes
//   3          the transport is full (takes nothing) / takes bytes again
//   4          pump
#include <string.h>

#include <memory>
#include <string>

#include "platform/hosted/conn_forms.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

class Transport : public Connection {
public:
    std::string incoming;     // from the caller, not yet read
    std::string outgoing;     // what the telnet layer wrote
    bool full = false;

    size_t Receive(uint8_t* buffer, size_t max) override {
        size_t n = incoming.size() < max ? incoming.size() : max;
        memcpy(buffer, incoming.data(), n);
        incoming.erase(0, n);
        return n;
    }
    size_t Send(const uint8_t* bytes, size_t count) override {
        if (full) return 0;
        outgoing.append(reinterpret_cast<const char*>(bytes), count);
        return count;
    }
    bool Carrier() override { return true; }
    bool ClearToSend() override { return true; }
};

// The NULs right after a CR dropped: outside binary mode a lone CR goes as
// CR NUL, so both sides are compared without them.
std::string WithoutNulAfterCr(const std::string& bytes) {
    std::string out;
    for (char c : bytes)
        if (!(c == '\0' && !out.empty() && out.back() == '\r')) out += c;
    return out;
}

// The data bytes of a stream the telnet layer sent: commands and
// subnegotiation taken out, IAC IAC as one FFh.
std::string DataOf(const std::string& wire) {
    std::string data;
    for (size_t i = 0; i < wire.size(); ++i) {
        uint8_t b = uint8_t(wire[i]);
        if (b != 0xFF) {
            data += char(b);
            continue;
        }
        if (++i >= wire.size()) break;
        uint8_t command = uint8_t(wire[i]);
        if (command == 0xFF) data += char(0xFF);
        else if (command >= 0xFB && command <= 0xFE) ++i;                  // WILL WONT DO DONT option
        else if (command == 0xFA) {                                        // SB ... IAC SE
            while (i + 1 < wire.size() && !(uint8_t(wire[i]) == 0xFF && uint8_t(wire[i + 1]) == 0xF0)) ++i;
            ++i;
        }
    }
    return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto owned = std::make_unique<Transport>();
    Transport* transport = owned.get();
    std::unique_ptr<Connection> telnet = TelnetOpen(std::move(owned));
    std::string sent;             // what the door offered and the layer took
    size_t arrived = 0, delivered = 0;
    FuzzInput in(data, size);
    while (in.Left()) {
        switch (in.Byte() % 5) {
        case 0: {
            const std::string bytes = in.Bytes(in.Byte());
            transport->incoming += bytes;
            arrived += bytes.size();
            break;
        }
        case 1: {
            size_t n = in.Byte();
            std::unique_ptr<uint8_t[]> buffer(new uint8_t[n ? n : 1]);
            size_t got = telnet->Receive(buffer.get(), n);
            FUZZ_CHECK(got <= n, "a read gave more than its buffer holds");
            delivered += got;
            FUZZ_CHECK(delivered <= arrived, "more data read than came in");
            break;
        }
        case 2: {
            const std::string bytes = in.Bytes(in.Byte());
            size_t took = telnet->Send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            FUZZ_CHECK(took == 0 || took == bytes.size(), "a send took part of its offer");
            sent.append(bytes, 0, took);
            break;
        }
        case 3: transport->full = !transport->full; break;
        case 4: telnet->Pump(); break;
        }
    }
    transport->full = false;
    telnet->Pump();
    FUZZ_CHECK(WithoutNulAfterCr(DataOf(transport->outgoing)) == WithoutNulAfterCr(sent), "the caller did not get what the door sent, in order");
    return 0;
}
