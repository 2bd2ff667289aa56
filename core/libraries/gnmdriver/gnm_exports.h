#pragma once

#include <span>

#include "common/types.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::GnmDriver {

// One export of the Gnm driver libraries: the function's own name (its NID
// is taken from it), the library and the guest-callable address.
struct ExportRow {
    const char* name;
    const char* library;
    u64 address;
};

// The 254 rows, grouped by library, in registration order.
std::span<const ExportRow> ExportRows();

// The NID of an export: the platform NID of its name, or for "Func_" and 16
// hexadecimal digits the base64 text of the 8 bytes the digits spell. Writes
// 11 characters and a NUL.
void ExportNid(const char* name, char out[12]);

// Registers every row with module "libSceGnmDriver".
void RegisterExports(Core::Loader::SymbolsResolver* resolver);

} // namespace Libraries::GnmDriver
