#pragma once

// Layout of boot-linked.bin and import-names.tsv, the one format that the
// launcher's preparation writes and the runtime's loader reads. Plain data
// only: both programs include this header, the runtime without launcher code.
//
// Every multi-byte value is a 64-bit little-endian word. The file is the
// sections below concatenated with no padding and nothing after the image:
//   magic (8) | BootHeader (96) | Module x module_count (56 each)
//   | binding count (8) | Binding x count (24 each) | Segment x segment_count
//   (24 each) | import name x import_count (128 each) | Reloc x
//   relocation_count (32 each) | image bytes (image_size)
// An image offset counts from the first image byte; the runtime adds the
// address at which it placed the image.

#include <cstddef>
#include <cstdint>

namespace tundra::boot {

inline constexpr char kMagic[8] = {'O', 'R', 'V', 'B', 'O', 'O', 'T', '5'};
inline constexpr std::size_t kMagicSize = 8;

inline constexpr char kBootFileName[] = "boot-linked.bin";
inline constexpr char kImportNamesFileName[] = "import-names.tsv";

// Reader limits: anything outside them is refused by the runtime.
inline constexpr std::uint64_t kMaxImageSize = 0x2000'0000;  // 512 MiB
inline constexpr std::uint64_t kMinSegments = 1;
inline constexpr std::uint64_t kMaxSegments = 64;
inline constexpr std::uint64_t kMaxRelocations = 1'000'000;
inline constexpr std::uint64_t kMaxImports = 100'000;
inline constexpr std::uint64_t kMinModules = 1;
inline constexpr std::uint64_t kMaxModules = 8;
inline constexpr std::uint64_t kMaxSegmentFlags = 7;
inline constexpr std::uint64_t kMaxDataAddend = 4095;
inline constexpr std::uint64_t kMaxEbootTlsMemsz = 1 << 20;  // written by the preparation
// A module's TLS sizes: the preparation never writes a block larger than the image.
inline constexpr std::uint64_t kMaxTlsSize = kMaxImageSize;
// The process-parameter record is read up to its 32-bit SDK version at byte 16.
inline constexpr std::uint64_t kProcParamBytes = 20;

// Segments start on guest pages; module bases are 64 KiB aligned.
inline constexpr std::uint64_t kGuestPageSize = 0x4000;
inline constexpr std::uint64_t kModuleAlign = 0x1'0000;

// An import name is NUL-padded to this field; the name itself is at most 127 bytes.
inline constexpr std::size_t kImportNameSize = 128;
inline constexpr std::size_t kMaxImportNameLength = kImportNameSize - 1;

// A line of import-names.tsv ("<import name>\t<symbol name>\n"), LF included.
inline constexpr std::size_t kMaxImportNameLine = 511;

// Program header p_flags as kept in Segment::flags.
inline constexpr std::uint64_t kSegmentExecute = 1;
inline constexpr std::uint64_t kSegmentWrite = 2;
inline constexpr std::uint64_t kSegmentRead = 4;

// Reloc::kind.
inline constexpr std::uint64_t kRelocImage = 0;     // slot = image address + value
inline constexpr std::uint64_t kRelocFunction = 1;  // slot = bound function of import `value`
inline constexpr std::uint64_t kRelocData = 2;      // slot = bound data of import `value` + addend

// Binding::kind (the reader keeps only the low byte).
inline constexpr std::uint64_t kBindFunction = 1;
inline constexpr std::uint64_t kBindData = 2;

// Fields of the header, at file offsets 0x08 to 0x60.
struct BootHeader {
    std::uint64_t image_size;        // length of the linked guest image
    std::uint64_t entry;             // image offset of the executable's entry point
    std::uint64_t segment_count;
    std::uint64_t relocation_count;
    std::uint64_t import_count;
    std::uint64_t init_env_is_ret;   // libc's _init_env is a lone RET (read and ignored)
    std::uint64_t procparam;         // image offset of the process-parameter block
    std::uint64_t eboot_tls_vaddr;   // executable's first PT_TLS, 0 when none
    std::uint64_t eboot_tls_filesz;
    std::uint64_t eboot_tls_memsz;
    std::uint64_t eboot_tls_align;
    std::uint64_t module_count;
};

// One linked module, in link order.
struct Module {
    std::uint64_t base;         // image offset of the module's vaddr 0 (64 KiB multiple)
    std::uint64_t size;         // extent of its load segments, 0 without any
    std::uint64_t init;         // image offset of its initialiser (base + DT_INIT)
    std::uint64_t tls_address;  // base + vaddr of its first PT_TLS, 0 when none
    std::uint64_t tls_memsz;
    std::uint64_t tls_filesz;
    std::uint64_t tls_module;   // 2, 3, ... for modules with TLS; 0 when none
};

// An import that the preparation bound to an export of a linked module.
struct Binding {
    std::uint64_t index;    // import index
    std::uint64_t address;  // image offset of the export
    std::uint64_t kind;     // kBindFunction or kBindData
};

// A load segment (PT_LOAD or 0x61000010) placed in the image.
struct Segment {
    std::uint64_t address;  // image offset, a guest-page multiple
    std::uint64_t size;     // p_memsz
    std::uint64_t flags;    // p_flags: kSegmentExecute | kSegmentWrite | kSegmentRead
};

// One 8-byte slot of the image to fill once the image is placed.
struct Reloc {
    std::uint64_t target;  // image offset of the slot
    std::uint64_t kind;    // kRelocImage, kRelocFunction or kRelocData
    std::int64_t value;    // image offset (kind 0) or import index (kinds 1, 2)
    std::int64_t addend;   // 0, except 0..4095 for kind 2
};

static_assert(sizeof(BootHeader) == 96);
static_assert(sizeof(Module) == 56);
static_assert(sizeof(Binding) == 24);
static_assert(sizeof(Segment) == 24);
static_assert(sizeof(Reloc) == 32);
static_assert(offsetof(BootHeader, image_size) == 0x08 - kMagicSize);
static_assert(offsetof(BootHeader, module_count) == 0x60 - kMagicSize);

// The layout is written and read as in-memory structs.
static_assert(sizeof(void*) == 8 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

// Byte size of a whole boot file with these counts (no overflow for counts
// within the reader limits).
constexpr std::uint64_t boot_file_size(std::uint64_t module_count, std::uint64_t binding_count,
                                       std::uint64_t segment_count, std::uint64_t import_count,
                                       std::uint64_t relocation_count, std::uint64_t image_size) {
    return kMagicSize + sizeof(BootHeader) + sizeof(Module) * module_count + 8 +
           sizeof(Binding) * binding_count + sizeof(Segment) * segment_count +
           kImportNameSize * import_count + sizeof(Reloc) * relocation_count + image_size;
}

static_assert(boot_file_size(2, 3, 5, 100, 2000, 0x40'0000) ==
              104 + 112 + 8 + 72 + 120 + 12'800 + 64'000 + 0x40'0000);

}  // namespace tundra::boot
