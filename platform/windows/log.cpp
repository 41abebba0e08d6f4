// The log's file on Windows: a handle opened for appending only (each line one
// WriteFile, so that the lines of many nodes sharing one log never mix), and
// only a file on a disk: a named pipe, a device (NUL, CON, COM1) or a
// directory is refused as soon as it is seen, never written into or waited on.
#include "platform/windows/windows.h"

#include <string>

#include "platform/hosted/host.h"

HostLog HostLogOpen(const std::string& path, std::string& reason) {
    const std::wstring wide = WideFromUtf8(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        reason = "not a regular file";
        return noHostLog;
    }
    // The open of a pipe or a device does not wait (a busy pipe answers at
    // once); what was opened is judged by its type before one byte goes.
    HANDLE file = CreateFileW(wide.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        reason = error == ERROR_PIPE_BUSY ? "not a regular file" : WindowsErrorText(error);
        return noHostLog;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        reason = "not a regular file";
        return noHostLog;
    }
    return reinterpret_cast<HostLog>(file);
}

void HostLogWrite(HostLog log, const std::string& line) {
    DWORD written = 0;
    WriteFile(reinterpret_cast<HANDLE>(log), line.data(), DWORD(line.size()), &written, nullptr);
}

void HostLogClose(HostLog log) { CloseHandle(reinterpret_cast<HANDLE>(log)); }

std::string HostPathBeside(const std::string& beside, const char* name) {
    const size_t separator = beside.find_last_of("\\/");
    std::wstring dir = separator == std::string::npos ? std::wstring() : WideFromUtf8(beside.substr(0, separator + 1));
    DWORD attributes = dir.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        wchar_t cwd[MAX_PATH + 1];
        DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, cwd);
        dir = length > 0 && length <= MAX_PATH ? std::wstring(cwd, length) : std::wstring();
    }
    std::string path = Utf8FromWide(dir);
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    return path + name;
}

HostDateTime HostLocalTime() {
    SYSTEMTIME local;
    GetLocalTime(&local);
    return {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
}

unsigned long HostProcessId() { return GetCurrentProcessId(); }
