// A caller on a plain UTF-8 terminal: the door's CP437 bytes go out as the
// UTF-8 of their glyphs, control bytes below 20h as they are; the caller's
// UTF-8 comes in as CP437, a character the PC has no glyph for as "?". Such
// a terminal leaves the cursor where it is on a clear screen (ESC [2J), where
// a BBS terminal homes it: each ESC [2J in the door's stream is followed by
// ESC [H here, so the door and the sysop's screen stay as they are.
#include <string>

#include "platform/hosted/conn_forms.h"
#include "platform/hosted/cp437.h"

namespace {

const char clearScreen[] = "\x1b[2J";
const char cursorHome[] = "\x1b[H";
constexpr uint8_t unknownChar = '?';

class Utf8Connection : public LayeredConnection {
public:
    explicit Utf8Connection(std::unique_ptr<Connection> transport) : LayeredConnection(std::move(transport)) {}
    ~Utf8Connection() override { Flush(); }

    size_t Receive(uint8_t* buffer, size_t max) override {
        if (ready_.empty() && max > 0) {
            uint8_t raw[4096];
            size_t n = transport_->Receive(raw, max < sizeof raw ? max : sizeof raw);
            for (size_t i = 0; i < n; ++i) Decode(raw[i]);
        }
        // A broken sequence gives "?" and then the byte that broke it, so one
        // read may give a byte more than it took: that one waits here.
        size_t n = ready_.size() < max ? ready_.size() : max;
        ready_.copy(reinterpret_cast<char*>(buffer), n);
        ready_.erase(0, n);
        return n;
    }

    // Takes the whole offer once earlier output is gone: at most one offer
    // (three bytes a character at most) waits here, the kernel holds the rest.
    size_t Send(const uint8_t* bytes, size_t count) override {
        Flush();
        if (!pending_.empty() || count == 0) return 0;
        for (size_t i = 0; i < count; ++i) Encode(bytes[i]);
        Flush();
        return count;
    }


private:
    void Encode(uint8_t ch) {
        if (ch < 0x20) pending_ += char(ch);
        else Cp437AppendUtf8(ch, pending_);
        // Where the door's clear screen ends, the cursor goes home.
        if (ch == uint8_t(clearScreen[clearMatched_])) {
            if (++clearMatched_ == sizeof clearScreen - 1) {
                pending_ += cursorHome;
                clearMatched_ = 0;
            }
        } else {
            clearMatched_ = ch == uint8_t(clearScreen[0]) ? 1 : 0;
        }
    }

    // One byte of the caller's UTF-8; a sequence may end in a later read.
    void Decode(uint8_t b) {
        if (need_ > 0) {
            if ((b & 0xC0) == 0x80) {
                codePoint_ = (codePoint_ << 6) | (b & 0x3Fu);
                if (--need_ == 0) Deliver();
                return;
            }
            need_ = 0;                    // cut short: the byte starts afresh
            ready_ += char(unknownChar);
        }
        if (b < 0x80) {
            ready_ += char(b);
        } else if (b >= 0xC2 && b <= 0xDF) {
            Begin(b & 0x1Fu, 1, 0x80);
        } else if (b >= 0xE0 && b <= 0xEF) {
            Begin(b & 0x0Fu, 2, 0x800);
        } else if (b >= 0xF0 && b <= 0xF4) {
            Begin(b & 0x07u, 3, 0x10000);
        } else {
            ready_ += char(unknownChar);  // a stray continuation, or no UTF-8 lead byte
        }
    }

    void Begin(uint32_t bits, int need, uint32_t least) {
        codePoint_ = bits;
        need_ = need;
        least_ = least;
    }

    // A whole character: its CP437 code. An overlong form, a surrogate or a
    // code point past Unicode is no character; nor is a glyph whose code is a
    // control code (an arrow typed is not the Esc key).
    void Deliver() {
        int ch = -1;
        bool valid = codePoint_ >= least_ && codePoint_ <= 0x10FFFF &&
                     !(codePoint_ >= 0xD800 && codePoint_ <= 0xDFFF);
        if (valid) ch = Cp437FromUnicode(codePoint_);
        if (ch < 0x20 || ch == 0x7F) ch = unknownChar;
        ready_ += char(ch);
    }


    std::string ready_;                 // decoded bytes for the next Receive
    size_t clearMatched_ = 0;           // bytes of ESC [2J seen last
    uint32_t codePoint_ = 0, least_ = 0;
    int need_ = 0;                      // continuation bytes still to come
};

}  // namespace

std::unique_ptr<Connection> Utf8Open(std::unique_ptr<Connection> transport) {
    return std::make_unique<Utf8Connection>(std::move(transport));
}
