#pragma once

#include "common/types.h"

namespace Core::Loader {

// Kind of an export; every registration of this system passes Function.
enum class SymbolType : u32 {
    Function = 0,
    Object = 1,
};

// Registers the GPU library's exports into its export table, keyed by
// "NID#library". The guest GPU libraries call it only while ogpu_init runs;
// the table is never changed afterwards, so it has no lock.
class SymbolsResolver {
public:
    // The last registration of a key wins; module and type are not kept.
    void AddSymbol(const char* nid, const char* library, const char* module, SymbolType type,
                   u64 value, const char* name);
};

} // namespace Core::Loader
