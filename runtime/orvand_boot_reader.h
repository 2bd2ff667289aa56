#pragma once

// The boot-file reader as pure functions over bytes: the loader hands them what
// it read from the files, the fuzz targets hand them anything. Nothing here
// touches a file, the log or the host.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/boot_file.h"

// Every record of a boot file before its image, checked against the reader's
// limits and against each other.
struct RtBootRecords {
    tundra::boot::BootHeader header{};
    std::vector<tundra::boot::Module> modules;
    std::vector<uint64_t> bind_address; // per import: image offset of its binding, or 0
    std::vector<uint8_t> bind_kind;     // per import: the binding's kind (low byte)
    std::vector<tundra::boot::Segment> segments;
    std::vector<char> import_names;     // import_count records of 128 bytes, each NUL-ended, + 1
    std::vector<tundra::boot::Reloc> relocs;
    uint64_t image_offset = 0;          // file offset of the first image byte
};

// How many bytes of the file the records can take at most, from the magic and
// header in `head`; just the header's size when its counts are out of bounds
// (the parse then says so).
uint64_t rt_boot_records_bound(const uint8_t* head, size_t size);

// Parses the records from the file's first `size` bytes: null, or the message
// the loader fails with. Reads no image byte: an image cut short is the
// caller's to report ("truncated image").
const char* rt_boot_parse(const uint8_t* data, size_t size, RtBootRecords* out);

// import-names.tsv: line k gives import k its symbol name when the text before
// the line's first tab equals import k's name. At most import_count lines are
// read; a line longer than a line may be is skipped. `symbols` receives one
// entry per import, empty where the list names none.
void rt_boot_parse_names(const char* text, size_t size, const char* import_names,
                         uint64_t import_count, std::vector<std::string>* symbols);
