#include "launcher/launcher_core.h"

#include <ctime>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <windows.h>

namespace tundra::launcher {
namespace {

constexpr std::uintmax_t kLogLimit = 1048576;

std::mutex& log_mutex() {
    static std::mutex m;
    return m;
}

std::filesystem::path& log_folder() {
    static std::filesystem::path p;
    return p;
}

} // namespace

std::string u8(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

std::filesystem::path from_u8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string read_text(const std::filesystem::path& p, std::uint64_t max_bytes, bool tail) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (!in || end < 0) return {};
    const auto size = static_cast<std::uint64_t>(end);
    std::uint64_t start = 0;
    std::uint64_t count = size < max_bytes ? size : max_bytes;
    if (size > max_bytes && tail) start = size - max_bytes;
    in.seekg(static_cast<std::streamoff>(start), std::ios::beg);
    if (!in) return {};
    std::string out(static_cast<std::size_t>(count), '\0');
    in.read(out.data(), static_cast<std::streamsize>(count));
    // The file may have shrunk meanwhile: keep what was actually read.
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

std::string write_whole_file(const std::filesystem::path& file, const std::function<void(std::ostream&)>& write) {
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (!out) return "cannot write " + u8(file);
        write(out);
        out.flush();
        if (out) out.close();
        if (out) return {};
    }
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return "write failed: " + u8(file);
}

void write_file_atomic(const std::filesystem::path& target, const std::string& bytes) {
    if (target.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec); // the open below reports failures
    }
    std::filesystem::path tmp = target;
    tmp += ".tmp";
    const std::string error = write_whole_file(
        tmp, [&bytes](std::ostream& out) { out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); });
    if (!error.empty()) throw std::runtime_error(error);
    if (!MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
        std::error_code ec;
        std::filesystem::remove(tmp, ec);
        throw std::runtime_error("cannot replace " + u8(target));
    }
}

std::string U(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring W(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string utc_stamp(bool compact) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_s(&tm, &now);
    char buf[32];
    std::strftime(buf, sizeof buf, compact ? "%Y%m%d-%H%M%S" : "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string trim(std::string text) {
    while (!text.empty()) {
        const char c = text.back();
        if (c != '\t' && c != '\n' && c != '\r' && c != ' ') break;
        text.pop_back();
    }
    std::size_t lead = 0;
    while (lead < text.size() && (text[lead] == '\t' || text[lead] == ' ')) ++lead;
    return text.substr(lead);
}

bool parse_int(const std::string& text, int lo, int hi, int& out) {
    if (text.empty() || text.size() > 9) return false;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < lo || value > hi) return false;
    out = value;
    return true;
}

bool parse_bool(const std::string& text, bool& out) {
    if (text == "1" || text == "true") {
        out = true;
        return true;
    }
    if (text == "0" || text == "false") {
        out = false;
        return true;
    }
    return false;
}

std::string json_escape(const std::string& text) { return json_escape_bytes(text, false); }

std::string json_escape_bytes(std::string_view text, bool escape_del) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (b < 0x20 || (escape_del && b == 0x7F)) {
                out += "\\u00";
                out += kHex[b >> 4];
                out += kHex[b & 15];
            } else {
                out += c;
            }
        }
    }
    return out;
}

void set_log_folder(const std::filesystem::path& logs_dir) {
    std::lock_guard lock(log_mutex());
    log_folder() = logs_dir;
}

void log_line(const std::string& text) {
    std::lock_guard lock(log_mutex());
    const std::filesystem::path& dir = log_folder();
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path file = dir / "launcher.log";
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (!ec && size > kLogLimit) std::filesystem::rename(file, dir / "launcher.old.log", ec);
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (!out) return;
    const std::string line = utc_stamp(false) + " " + text + "\n";
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

} // namespace tundra::launcher
