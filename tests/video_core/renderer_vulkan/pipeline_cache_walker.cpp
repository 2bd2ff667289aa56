/*
 * Resource-table walker with the System V calling convention: user-data word 8 is the table
 * address's low half, word 9 its high half.
 */
#include <cstring>

#include "common/types.h"

namespace PipelineCacheTesting {

__attribute__((sysv_abi)) void WalkBufferTable(const u32* user_data, u32* flat_buffer) {
    const u64 table = u64{user_data[8]} | (u64{user_data[9]} << 32);
    std::memcpy(flat_buffer + 16, reinterpret_cast<const u32*>(table), 16);
}

} // namespace PipelineCacheTesting
