// What every host's connection forms share: the numbers, HOST:PORT and the
// options of a VELMORA_COMn value, and the layers put over the host's
// transport for those options.
#include <stdint.h>

#include <sstream>

#include "platform/hosted/conn_forms.h"

// A decimal number of at most max, digits only (ten digits fit 64 bits, not a
// 32-bit long).
bool ParseNumber(const std::string& text, unsigned long max, unsigned long& value) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + unsigned(c - '0');
    }
    if (number > max) return false;
    value = static_cast<unsigned long>(number);
    return true;
}

bool ParsePort(const std::string& text, bool zeroAllowed, std::string& error) {
    unsigned long port;
    if (!ParseNumber(text, 65535, port) || (port == 0 && !zeroAllowed)) {
        error = "bad port number '" + text + "' (" + (zeroAllowed ? "0" : "1") + "-65535)";
        return false;
    }
    return true;
}

// "HOST:PORT", "[IPv6]:PORT", and with hostOptional also "PORT".
bool SplitHostPort(const std::string& text, bool hostOptional, std::string& host,
                   std::string& port, std::string& error) {
    const char* usage = hostOptional ? "expected [HOST:]PORT" : "expected HOST:PORT";
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        if (!hostOptional) {
            error = std::string("no port given (") + usage + ")";
            return false;
        }
        host.clear();
        port = text;
        return true;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        error = "an IPv6 address goes in brackets, as [::1]:2323";
        return false;
    }
    if (host.empty()) {
        error = std::string("no host given (") + usage + ")";
        return false;
    }
    return true;
}

// The setting's form and its options, telnet and utf8, in either order.
bool SplitSetting(const std::string& setting, const char* formsHint, std::string& form, bool& telnet,
                  bool& utf8, std::string& error) {
    std::istringstream words(setting);
    std::string word;
    telnet = utf8 = false;
    words >> form;
    while (words >> word) {
        bool& option = word == "telnet" ? telnet : utf8;
        if ((word != "telnet" && word != "utf8") || option) {
            error = "unknown option '" + word + "' (only telnet and utf8 may follow the connection, each once)";
            return false;
        }
        option = true;
    }
    if (form.empty()) {
        error = std::string("no connection given (") + formsHint + ")";
        return false;
    }
    return true;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool SplitHandleNumbers(const std::string& numbers, unsigned long& readNumber, unsigned long& writeNumber,
                        std::string& error) {
    size_t comma = numbers.find(',');
    std::string readText = numbers.substr(0, comma);
    std::string writeText = comma == std::string::npos ? readText : numbers.substr(comma + 1);
    if (!ParseNumber(readText, 1u << 30, readNumber) || !ParseNumber(writeText, 1u << 30, writeNumber)) {
        error = std::string("bad ") + hostHandleName + " number (expected fd:N, or fd:R,W for a pipe pair)";
        return false;
    }
    return true;
}

bool CheckConnection(const std::string& setting, ConnectionPlan& plan, std::string& error) {
    std::string form;
    bool telnet = false, utf8 = false;
    return SplitSetting(setting, HostFormsHint(), form, telnet, utf8, error) && HostCheckForm(form, telnet, plan, error);
}

std::unique_ptr<Connection> OpenConnection(const std::string& setting, std::string& error) {
    std::string form;
    bool telnet = false, utf8 = false;
    ConnectionPlan plan;
    // Checked first: listen: must not wait for a caller it cannot serve.
    if (!SplitSetting(setting, HostFormsHint(), form, telnet, utf8, error) || !HostCheckForm(form, telnet, plan, error))
        return nullptr;
    auto connection = HostOpenForm(form, error);
    if (!connection) return connection;
    if (telnet) {
        if (connection->TtyFd() >= 0) {
            error = "telnet is spoken over a socket or pipe, not over a terminal device";
            return nullptr;
        }
        connection = TelnetOpen(std::move(connection));
    }
    // The caller's characters are translated above telnet, which escapes and
    // strips the bytes of the line itself.
    return utf8 ? Utf8Open(std::move(connection)) : std::move(connection);
}
