#include "memory_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <windows.h>

#include "runtime/orvand_rt.h"

namespace memory_test {

namespace {

// Unix paths from the build reach the program as paths on the current drive,
// which under Wine maps the whole Unix tree.
std::wstring windows_path(const std::string& path) {
    std::wstring out = !path.empty() && path[0] == '/' ? L"Z:" : L"";
    for (char c : path) out += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return out;
}

std::wstring quote(const std::string& arg) {
    std::wstring out = L"\"";
    for (char c : arg) out += static_cast<wchar_t>(c);
    return out + L"\"";
}

void drain(HANDLE pipe, std::string* out) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) out->append(buffer, got);
}

} // namespace

std::string temp_dir(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path("memory-tmp") / name;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::filesystem::create_directories(dir, ignored);
    return dir.generic_string();
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::string out;
    for (char c : s.str())
        if (c != '\r') out += c;
    return out;
}

LogCapture::LogCapture() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name)
        if (c == '/') c = '-';
    path_ = temp_dir(name) + "/log.txt";
    rt_log_open(path_.c_str());
}

std::string LogCapture::text() const {
    return read_text(path_);
}

bool LogCapture::contains(const std::string& line) const {
    return text().find(line) != std::string::npos;
}

ChildResult run_runtime(const std::vector<std::string>& args) {
    ChildResult result;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    if (!CreatePipe(&out_read, &out_write, &sa, 0)) return result;
    if (!CreatePipe(&err_read, &err_write, &sa, 0)) {
        CloseHandle(out_read);
        CloseHandle(out_write);
        return result;
    }
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

    const std::wstring exe = windows_path(ORVAND_RUNTIME_EXE);
    std::wstring command = L"\"" + exe + L"\"";
    for (const auto& a : args) command += L" " + quote(a);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out_write;
    si.hStdError = err_write;
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &si, &pi);
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (started) {
        std::thread err_thread(drain, err_read, &result.err);
        drain(out_read, &result.out);
        err_thread.join();
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        result.exit_code = static_cast<int>(code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(out_read);
    CloseHandle(err_read);
    return result;
}

} // namespace memory_test
