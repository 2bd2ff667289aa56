// The preparation run and the prepared data folder: hashes the inputs, links
// the boot image, writes boot-linked.bin and import-names.tsv, and decides
// whether a folder's recorded preparation still matches the game files.
#include "launcher/prep/prepare.h"

#include <fstream>
#include <system_error>

#include "launcher/launcher_core.h"
#include "launcher/prep/sha256.h"

namespace tundra::prep {
namespace {

constexpr std::size_t kChunk = 1048576;

// A stop ends the run through fail, as other errors in this namespace do. The callers have no
// return path after it, so they rely on fail not returning.
void check_stop(const std::stop_token& stop) {
    if (stop.stop_possible() && stop.stop_requested()) fail("cancelled");
}

// Readers see the old or the new file only; a failed write leaves no partial file.
void write_atomic(const std::filesystem::path& path, const void* data, std::size_t size) {
    // The temporary file sits beside its target, for example boot-linked.bin.tmp, so the final
    // rename stays within one folder and does not have to copy data between volumes.
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) fail("cannot write " + launcher::u8(tmp));
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        out.flush();
        // Closing can still fail to write the last buffered bytes.
        if (out) out.close();
        if (!out) {
            // Windows does not delete a file that this stream still holds open, so the stream is
            // closed before the removal. The cleanup has to come before fail, which ends the
            // function.
            out.close();
            std::error_code ec;
            std::filesystem::remove(tmp, ec);
            fail("write failed: " + launcher::u8(tmp) + " (disk full?)");
        }
    }
    std::error_code ec;
    // The rename replaces an existing target. It runs after the inner block has ended, so the
    // stream no longer holds the temporary file.
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        fail("cannot replace " + launcher::u8(path));
    }
}

} // namespace

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    const std::string name = launcher::u8(path.filename());
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + name);
    std::vector<std::uint8_t> bytes;
    char chunk[1 << 16];
    // The last read usually comes up short and puts the stream in a failed state, yet its bytes
    // count. For 70000 bytes the first read gives 65536, the second fails but delivers 4464, and
    // the third delivers 0 and ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    }
    if (bytes.empty()) fail(name + " is empty (0 bytes): the game files are incomplete");
    return bytes;
}

Module load_module(const std::filesystem::path& path) { return parse_module(read_file(path)); }

const std::vector<std::string>& input_paths() {
    // Built once, on first use, and then shared. The order matters: hash_inputs keeps it and
    // inputs_text writes it out, so a reordered list would make existing records fail the
    // comparison in prepared_valid.
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> p{"eboot.bin"};
        for (const std::string& m : linked_modules()) p.push_back("sce_module/" + m);
        p.push_back("sce_sys/param.sfo");
        return p;
    }();
    return paths;
}

std::vector<InputFile> hash_inputs(const std::filesystem::path& game_folder, std::stop_token stop) {
    std::vector<InputFile> inputs;
    std::vector<char> buffer(kChunk);
    for (const std::string& rel : input_paths()) {
        check_stop(stop);
        std::ifstream in(game_folder / launcher::from_u8(rel), std::ios::binary);
        if (!in) fail("missing or unreadable: " + rel);
        PortableSha256 sha;
        std::uint64_t size = 0;
        for (;;) {
            // Checked for each chunk as well as for each file, so a stop during a large file takes
            // effect after at most 1 MiB more.
            check_stop(stop);
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const std::streamsize got = in.gcount();
            if (got <= 0) break;
            sha.update(buffer.data(), static_cast<std::uint64_t>(got));
            size += static_cast<std::uint64_t>(got);
        }
        // Reaching the end also sets the stream's fail state, so only bad() tells a real read
        // error from a normal end. Without this test a file cut off by an error would get a digest
        // of its first part.
        if (in.bad()) fail("missing or unreadable: " + rel);
        if (size == 0) fail(rel + " is empty (0 bytes): the game files are incomplete");
        inputs.push_back({rel, size, PortableSha256::to_hex(sha.finish())});
    }
    return inputs;
}

PrepareResult prepare(const std::filesystem::path& game_folder, const std::filesystem::path& output_folder,
                      const Progress& progress, std::stop_token stop) {
    // Every progress step is also a point where the run can be stopped. The stop is checked first,
    // so no progress is shown for a step that will not start; an empty callback is allowed.
    auto report = [&](double fraction, const std::string& text) {
        check_stop(stop);
        if (progress) progress(fraction, text);
    };

    PrepareResult result;
    report(0.02, "Checking game files");
    result.inputs = hash_inputs(game_folder, stop);

    report(0.25, "Reading the game executable");
    Linker linker;
    linker.executable_image(load_module(game_folder / "eboot.bin"));
    linker.executable_relocations();

    const std::filesystem::path modules = game_folder / "sce_module";
    report(0.4, "Checking the game's C library");
    linker.check_libc(parse_self(read_file(modules / "libc.prx")));

    report(0.5, "Linking the game's bundled modules");
    linker.executable_imports();

    const auto& names = linked_modules();
    for (std::size_t k = 0; k < names.size(); ++k) {
        // Each module moves the bar by 0.15: the first is reported at 0.55 and a second at 0.70,
        // ahead of the 0.85 used for binding.
        report(0.55 + 0.15 * static_cast<double>(k), "Linking " + names[k]);
        linker.link_module(names[k], load_module(modules / launcher::from_u8(names[k])));
    }

    report(0.85, "Binding imports");
    linker.bind();
    linker.executable_tls();

    report(0.92, "Writing the prepared boot image");
    // Both outputs are complete in memory before the output folder is created, so a failure while
    // linking leaves the files of an earlier run untouched.
    const std::vector<std::uint8_t> boot = linker.boot_bytes();
    const std::string tsv = import_names_text(linker.import_names());

    std::error_code ec;
    std::filesystem::create_directories(output_folder, ec);
    if (ec || !std::filesystem::is_directory(output_folder)) fail("cannot create " + launcher::u8(output_folder));
    check_stop(stop);

    write_atomic(output_folder / boot::kBootFileName, boot.data(), boot.size());
    // Taken from the bytes in memory, not read back from disk. prepared_valid later hashes the
    // file itself, so damage during or after writing shows up as a difference.
    result.boot_digest = sha256_hex(boot.data(), boot.size());
    write_atomic(output_folder / boot::kImportNamesFileName, tsv.data(), tsv.size());

    result.image_size = linker.image().size();
    result.import_count = linker.import_names().size();
    result.binding_count = linker.bindings().size();
    result.relocation_count = linker.relocations().size();
    result.segment_count = linker.segments().size();
    // A stop noticed here still ends the run as cancelled although both files are written.
    // prepare_game_from then writes no record, so the folder counts as not prepared.
    report(1.0, "Done");
    return result;
}

} // namespace tundra::prep

namespace tundra::launcher {
namespace {

constexpr char kInputsFile[] = "inputs.txt";
constexpr char kBootMarker[] = "boot-linked.bin ";

// Title ID and version come from the game's PARAM.SFO: any byte that could make
// the name a path of its own (separators, drive or stream colons, wildcards,
// control or non-ASCII bytes) becomes "_", so the folder stays one component
// under prepared\. Real values (CUSA04826, 01.02) pass unchanged.
std::string folder_part(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_';
        // Replacement is by byte, so a two-byte UTF-8 character becomes "__" and the length in
        // bytes stays the same.
        if (!keep) c = '_';
    }
    return out;
}

// SHA-256 of a file in 1 MiB chunks; empty when it cannot be read.
std::string file_digest(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::vector<char> buffer(1048576);
    PortableSha256 sha;
    for (;;) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        sha.update(buffer.data(), static_cast<std::uint64_t>(got));
    }
    // An empty result means the file could not be read. An empty file still gets a digest, that of
    // zero bytes, so the two cases stay apart.
    if (in.bad()) return {};
    return PortableSha256::to_hex(sha.finish());
}

} // namespace

std::string inputs_text(const std::vector<prep::InputFile>& inputs, const std::string& boot_digest) {
    // This text is both written as the record and rebuilt for comparison. Changing this line, the
    // separators or the field order therefore makes existing folders count as out of date and be
    // prepared again.
    std::string text = "prepare=native-1 format=ORVBOOT5\n";
    for (const prep::InputFile& f : inputs) {
        text += f.path + " " + std::to_string(f.size) + " " + f.digest + "\n";
    }
    text += kBootMarker + boot_digest + "\n";
    return text;
}

std::filesystem::path prepared_dir_for(const std::filesystem::path& data_folder, const std::string& title_id,
                                       const std::string& app_ver, const std::vector<prep::InputFile>& inputs) {
    std::string digest;
    for (const prep::InputFile& f : inputs) {
        if (f.path == "eboot.bin") {
            // The first 12 digits of the executable's digest go into the name, giving
            // CUSA04826_01.02_ followed by those digits. Builds with the same title and version
            // but another eboot.bin thus normally get folders of their own. Without an eboot.bin
            // entry the name ends in "_".
            digest = f.digest.substr(0, 12);
            break;
        }
    }
    const std::string name = folder_part(title_id) + "_" + folder_part(app_ver) + "_" + folder_part(digest);
    return data_folder / "prepared" / from_u8(name);
}

void prepare_game_from(const std::filesystem::path& game_folder, const std::filesystem::path& output_folder,
                       const prep::Progress& progress, std::stop_token stop) {
    std::error_code ec;
    // The record is removed first and written last, so it vouches only for a finished run. If the
    // run is stopped or fails in between, the folder has no record and prepared_valid answers "not
    // prepared yet". A record that does not exist is no error here.
    std::filesystem::remove(output_folder / kInputsFile, ec);
    const prep::PrepareResult result = prep::prepare(game_folder, output_folder, progress, std::move(stop));
    write_file_atomic(output_folder / kInputsFile, inputs_text(result.inputs, result.boot_digest));
}

bool prepared_valid(const std::filesystem::path& output_folder, const std::vector<prep::InputFile>& current,
                    std::string* reason) {
    auto verdict = [reason](bool ok, const char* text) {
        if (reason != nullptr) *reason = text;
        return ok;
    };
    const std::string text = read_text(output_folder / kInputsFile, 65536, true);
    if (text.empty()) return verdict(false, "not prepared yet");
    const std::size_t at = text.rfind(kBootMarker);
    if (at == std::string::npos) return verdict(false, "incomplete preparation record");
    // sizeof counts the terminating NUL, hence the minus one: the marker has 16 characters and
    // sizeof gives 17. What follows it is the recorded digest, with the line end trimmed off.
    const std::string recorded = trim(text.substr(at + sizeof kBootMarker - 1));
    // The recorded digest is put back into the expected text, so this comparison covers the format
    // line and the path, size and digest of the inputs, but not the boot image. That image is
    // hashed only after this cheaper test has passed.
    if (text != inputs_text(current, recorded)) return verdict(false, "the game files changed since the last preparation");
    std::string digest;
    try {
        digest = file_digest(output_folder / boot::kBootFileName);
    } catch (const std::exception&) {
        digest.clear();
    }
    // An unreadable boot file gives no digest; a record without one must not match it.
    if (!digest.empty() && digest == recorded) return verdict(true, "prepared");
    return verdict(false, "the prepared boot image is damaged");
}

} // namespace tundra::launcher
