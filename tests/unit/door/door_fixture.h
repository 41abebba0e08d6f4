// A door test starts the program as the board would: configuration file and
// sponsor record in the bench's scratch directory, then the door's start-up.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "door/door.h"
#include "platform/console.h"
#include "platform/hosted/bench.h"
#include "runtime/runtime.h"

// A 74-byte sponsor record as it stands on disk.
inline std::string SponsorBytes(const std::string& name, uint8_t sponsored, uint16_t delayMs,
                                uint8_t useFiles = 0, const std::string& ansi = "",
                                const std::string& ascii = "", const std::string& rip = "") {
    auto field = [](const std::string& s, size_t capacity) {
        std::string f(1, char(s.size()));
        f += s;
        f.resize(capacity + 1, '\0');
        return f;
    };
    std::string r = field(name, 30);
    r += char(sponsored);
    r += char(delayMs & 0xFF);
    r += char(delayMs >> 8);
    r += char(useFiles);
    r += field(ansi, 12) + field(ascii, 12) + field(rip, 12);
    return r;
}

// Strips the colour sequences ESC [ ... m out of a caller's stream.
inline std::string WithoutColour(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
            size_t j = i + 2;
            while (j < s.size() && (isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';')) ++j;
            if (j < s.size() && s[j] == 'm') {
                i = j;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

class DoorTest : public ::testing::Test {
protected:
    void SetUp() override { BenchPowerOn(); }

    // Start the program as the board does: local logon (name typed) or a
    // DOOR.SYS call on COM1 at the given speed.
    void PowerOnLocal(const std::string& bbsName = "The Lantern Room") {
        BenchOptions o;
        o.args = {"VELMORA.CFG", "/L"};
        BenchPowerOn(o);
        BenchWriteFile("VELMORA.CFG", "GAP\r\nC:\\\r\n" + bbsName + "\r\nAda Quillon\r\n0\r\n");
        BenchType("Marta Velez\r");
    }
    void PowerOnRemote(int32_t baud, bool ansi, const std::string& bbsName = "The Lantern Room") {
        BenchOptions o;
        o.args = {"VELMORA.CFG"};
        BenchPowerOn(o);
        BenchWriteFile("VELMORA.CFG", "GAP\r\nC:\\\r\n" + bbsName + "\r\nAda Quillon\r\n0\r\n");
        std::string lines[38];
        lines[0] = "COM1:";
        lines[1] = std::to_string(baud);
        lines[3] = "1";
        lines[9] = "Marta Velez";
        lines[14] = "50";
        lines[18] = "90";
        lines[19] = ansi ? "GR" : "NG";
        std::string doorSys;
        for (auto& l : lines) doorSys += l + "\r\n";
        BenchWriteFile("DOOR.SYS", doorSys);
    }
    // The door from start to end; the exit code.
    int RunWholeDoor() {
        return BenchRun([] {
            DoorStartup();
            RunDoor();
        });
    }
};
