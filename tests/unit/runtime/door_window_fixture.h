// The local screen as the door runs it: the console bound to DoorState's
// attribute, the window on rows 1-23 and cleared, rows 24-25 left to the
// status area. Optionally a remote call on COM1, whose far side the test reads.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/hosted/bench.h"
#include "platform/machine.h"
#include "runtime/runtime.h"

class DoorWindowTest : public ::testing::Test {
protected:
    void SetUp() override { PowerOn(); }

    void PowerOn(const BenchOptions& options = BenchOptions()) {
        BenchPowerOn(options);
        ConInit();
        ConUseAttribute(&DoorState.textAttr);
        DoorState.textAttr = 0x07;
        ConWindow(1, 1, 80, 23);
        ConClrScr();
    }

    // A remote call on COM1 at the given speed, as start-up opens it.
    void OpenRemote(int32_t baud = 2400) {
        DoorState.baudRate = baud;
        DoorState.comPort = 1;
        ComOpen(1);
        ComSetParams(baud, 8, 0, 1);
        Sent();
    }

    // What the caller received since the last look (the UART's last byte
    // given time to leave).
    static std::string Sent() {
        BenchAdvanceMs(20);
        return BenchComTake(1);
    }

    // Bytes through the local interpreter, whole (in texts of up to 255) or
    // one byte per call.
    static void Feed(std::string_view bytes, bool bytewise) {
        Text t{};
        for (char c : bytes) {
            t.Append(static_cast<uint8_t>(c));
            if (bytewise || t.length == Text::capacity) {
                LocalWrite(t);
                t.Clear();
            }
        }
        LocalWrite(t);
    }

    // A screen row without its trailing blanks.
    static std::string Row(int row) {
        std::string s = BenchRowText(row);
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }

    static int Column() { return ConWhereX(); }
    static int Line() { return ConWhereY(); }
};

// An 80-column row of blanks with texts placed at 1-based columns.
inline std::string PlacedRow(std::initializer_list<std::pair<int, std::string>> items) {
    std::string row(80, ' ');
    for (const auto& [column, text] : items) row.replace(column - 1, text.size(), text);
    return row;
}
