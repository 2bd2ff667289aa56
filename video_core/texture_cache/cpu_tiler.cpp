#include "video_core/texture_cache/cpu_tiler.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <emmintrin.h>
#include <xmmintrin.h>

#include "common/assert.h"

namespace VideoCore {

namespace {

constexpr u32 Bit(u32 value, u32 n) {
    return (value >> n) & 1;
}

// Places bit `from` of `value` at bit `to` of the result.
constexpr u32 Move(u32 value, u32 from, u32 to) {
    return Bit(value, from) << to;
}

u32 PipeOf(u32 pipe_config, u32 tx, u32 ty) {
    switch (pipe_config) {
    case 0:
        return Bit(tx, 0) ^ Bit(ty, 0);
    case 10:
        return (Bit(tx, 1) ^ Bit(ty, 0) ^ Bit(tx, 2)) | (Bit(tx, 0) ^ Bit(ty, 1)) << 1 |
               (Bit(tx, 2) ^ Bit(ty, 2)) << 2;
    case 12:
        return (Bit(tx, 0) ^ Bit(ty, 0) ^ Bit(tx, 1)) | (Bit(tx, 1) ^ Bit(ty, 1)) << 1 |
               (Bit(tx, 2) ^ Bit(ty, 2)) << 2;
    default:
        UNREACHABLE_MSG("Unsupported pipe config {}", pipe_config);
    }
}

u32 BankOf(u32 num_banks, u32 tx, u32 ty) {
    switch (num_banks) {
    case 16:
        return (Bit(tx, 0) ^ Bit(ty, 3)) | (Bit(tx, 1) ^ Bit(ty, 2) ^ Bit(ty, 3)) << 1 |
               (Bit(tx, 2) ^ Bit(ty, 1)) << 2 | (Bit(tx, 3) ^ Bit(ty, 0)) << 3;
    case 8:
        return (Bit(tx, 0) ^ Bit(ty, 2)) | (Bit(tx, 1) ^ Bit(ty, 1) ^ Bit(ty, 2)) << 1 |
               (Bit(tx, 2) ^ Bit(ty, 0)) << 2;
    case 4:
        return (Bit(tx, 0) ^ Bit(ty, 1)) | (Bit(tx, 1) ^ Bit(ty, 0)) << 1;
    case 2:
        return Bit(tx, 0) ^ Bit(ty, 0);
    default:
        UNREACHABLE_MSG("Unsupported bank count {}", num_banks);
    }
}

bool Is2DArrayMode(u32 mode) {
    return mode == 4 || mode == 7 || mode == 8;
}

bool Is3DArrayMode(u32 mode) {
    return mode == 12 || mode == 13 || mode == 14;
}

bool IsPrtArrayMode(u32 mode) {
    return mode == 5 || mode == 6 || mode == 9 || mode == 10 || mode == 11 || mode == 15;
}

bool HasTileSplitRotation(u32 mode) {
    return mode == 4 || mode == 6 || mode == 11 || mode == 12;
}

u64 ElementOffset(const TilingParams& p, u32 bits, u32 pixel_index) {
    constexpr u32 sample = 0;
    if (p.micro_tile_mode == static_cast<u32>(AmdGpu::MicroTileMode::Depth)) {
        return (u64{sample} * bits + u64{pixel_index} * bits * p.num_samples) / 8;
    }
    return (u64{sample} * 64 * p.micro_tile_thickness * bits + u64{pixel_index} * bits) / 8;
}

// Where the bytes of an offset above the 256-byte pipe interleave go: above
// the pipe and bank bits when macro tiled.
u32 HighShift(const TilingParams& p) {
    return p.array_mode >= 4 ? 8 + (p.pipe_config == 0 ? 1 : 3) + p.num_bank_bits : 8;
}

// One piece of a macro-tiled address: bytes added to the offset, bits XORed
// into the pipe and the bank.
struct AddressPart {
    u64 offset;
    u32 pipe;
    u32 bank;
};

AddressPart Merge(const AddressPart& a, const AddressPart& b) {
    return {a.offset + b.offset, a.pipe ^ b.pipe, a.bank ^ b.bank};
}

// The macro-tiled addresses of one mip, split by what each piece depends on.
// The pipe and bank bits are XORs of coordinate bits, so the column, the row
// and the slice each contribute on their own, and a walk can look up the
// first two once per micro tile column and row.
class MacroAddressing {
public:
    MacroAddressing(const TilingParams& p_, u32 bits, u32 bank_swizzle_, u32 pitch, u32 height)
        : p{p_}, bank_swizzle{bank_swizzle_} {
        const u32 thickness = p.micro_tile_thickness;
        pipes = p.pipe_config == 0 ? 2 : 8;
        pipe_bits = p.pipe_config == 0 ? 1 : 3;
        micro_tile_bytes = u64{64} * thickness * bits * p.num_samples / 8;
        splits = micro_tile_bytes > p.tile_split_bytes && thickness == 1;
        if (splits) {
            slices_per_tile = micro_tile_bytes / p.tile_split_bytes;
            micro_tile_bytes = p.tile_split_bytes;
        }
        const MacroTileExtent extent = TileExtent(p);
        macro_pitch = extent.width;
        macro_height = extent.height;
        macro_tile_bytes =
            micro_tile_bytes * (macro_pitch / 8) * (macro_height / 8) / (pipes * p.num_banks);
        macro_tiles_per_row = pitch / macro_pitch;
        slice_bytes = macro_tiles_per_row * (height / macro_height) * macro_tile_bytes;
        high_shift = HighShift(p);
    }

    // (tile split slice, offset within it) of an element offset.
    [[nodiscard]] std::pair<u64, u64> Split(u64 element_offset) const {
        if (!splits) {
            return {0, element_offset};
        }
        return {element_offset / p.tile_split_bytes, element_offset % p.tile_split_bytes};
    }

    [[nodiscard]] AddressPart Column(u32 x) const {
        const u64 offset = u64{x / macro_pitch} * macro_tile_bytes +
                           u64{((x / 8) / pipes) % p.bank_width} * micro_tile_bytes;
        if (IsPrtArrayMode(p.array_mode)) {
            x %= macro_pitch;
        }
        return {offset, PipeOf(p.pipe_config, x / 8, 0),
                BankOf(p.num_banks, x / 8 / (p.bank_width * pipes), 0)};
    }

    [[nodiscard]] AddressPart Row(u32 y) const {
        const u64 offset = u64{y / macro_height} * macro_tiles_per_row * macro_tile_bytes +
                           u64{(y / 8) % p.bank_height} * p.bank_width * micro_tile_bytes;
        if (IsPrtArrayMode(p.array_mode)) {
            y %= macro_height;
        }
        return {offset, PipeOf(p.pipe_config, 0, y / 8),
                BankOf(p.num_banks, 0, y / 8 / p.bank_height)};
    }

    [[nodiscard]] AddressPart Slice(u32 slice, u64 tile_split_slice) const {
        const u32 slice_group = slice / p.micro_tile_thickness;
        const u64 offset = slice_bytes * (tile_split_slice + slices_per_tile * slice_group);
        u32 pipe = 0;
        u32 slice_rotation = 0;
        if (Is2DArrayMode(p.array_mode)) {
            slice_rotation = (p.num_banks / 2 - 1) * slice_group;
        } else if (Is3DArrayMode(p.array_mode)) {
            pipe = (std::max(1u, pipes / 2 - 1) * slice_group) % pipes;
            slice_rotation = std::max(1u, pipes / 2 - 1) * slice_group / pipes;
        }
        const u32 split_rotation = HasTileSplitRotation(p.array_mode)
                                       ? (p.num_banks / 2 + 1) * static_cast<u32>(tile_split_slice)
                                       : 0;
        return {offset, pipe, (bank_swizzle + slice_rotation) ^ split_rotation};
    }

    // The address of the element at `element_offset` in the tile the two
    // pieces (together covering column, row and slice) describe.
    [[nodiscard]] u64 Combine(const AddressPart& first, const AddressPart& second,
                              u64 element_offset) const {
        const u64 offset = first.offset + second.offset + element_offset;
        const u32 pipe = (first.pipe ^ second.pipe) & (pipes - 1);
        const u32 bank = (first.bank ^ second.bank) & (p.num_banks - 1);
        return (offset & 255) | u64{pipe} << 8 | u64{bank} << (8 + pipe_bits) |
               (offset >> 8) << high_shift;
    }

private:
    const TilingParams& p;
    u32 bank_swizzle;
    u32 pipes;
    u32 pipe_bits;
    bool splits;
    u64 micro_tile_bytes;
    u64 slices_per_tile = 1;
    u32 macro_pitch;
    u32 macro_height;
    u64 macro_tile_bytes;
    u64 macro_tiles_per_row;
    u64 slice_bytes;
    // Combine runs once per micro tile of a walk: the shift is kept.
    u32 high_shift;
};

u64 MacroTiledOffset(const TilingParams& p, u32 bits, u32 bank_swizzle, u32 pitch, u32 height,
                     u32 x, u32 y, u32 slice, u64 element_offset) {
    const MacroAddressing addressing{p, bits, bank_swizzle, pitch, height};
    const auto [split_slice, inside] = addressing.Split(element_offset);
    return addressing.Combine(addressing.Column(x),
                              Merge(addressing.Row(y), addressing.Slice(slice, split_slice)),
                              inside);
}

// Calls `move(linear index, tiled byte offset)` for every element of a mip
// that a dispatch touches, one address computation each.
template <typename Move>
void ForEachElementOfMip(const TilingParams& p, u32 bits, u32 bank_swizzle,
                         const TilingInfo::MipInfo& m, u64 linear, u64 count, Move&& move) {
    for (u64 t = 0; t < count; ++t) {
        const u32 x = static_cast<u32>(t % m.pitch);
        const u32 y = static_cast<u32>((t / m.pitch) % m.height);
        const u32 slice = static_cast<u32>(t / (u64{m.pitch} * m.height));
        move(linear + t, m.offset + TiledOffset(p, bits, bank_swizzle, m.pitch, m.height, x, y,
                                                 slice));
    }
}

// Whether the mip can be walked a micro tile at a time: whole slices of whole
// micro tiles, one sample, a power-of-two width, and no tile split inside a
// micro tile (the split would send part of the tile to another slice).
bool WalksByMicroTile(const TilingParams& p, u32 bits, const TilingInfo::MipInfo& m, u64 count) {
    const u64 micro_tile_bytes = u64{64} * p.micro_tile_thickness * bits / 8;
    const u64 slice_elements = u64{m.pitch} * m.height;
    return std::has_single_bit(bits) && p.num_samples == 1 && m.pitch % 8 == 0 &&
           m.height % 8 == 0 && slice_elements != 0 && count % slice_elements == 0 &&
           (p.array_mode < 4 || p.micro_tile_thickness > 1 ||
            micro_tile_bytes <= p.tile_split_bytes);
}

// One slice of a micro-tile walk: where each of the 64 positions of a micro
// tile lies relative to the tile's first element, and the longest runs of
// positions that are neighbours in both layouts.
struct MicroTileShape {
    std::array<u32, 64> inside;
    u32 run;
    u32 span;
};

MicroTileShape ShapeOf(const TilingParams& p, u32 bits, u32 slice, u32 high_shift) {
    const u32 bytes = bits / 8;
    MicroTileShape shape{};
    for (u32 i = 0; i < 64; ++i) {
        const u32 element =
            MicroTilePixelIndex(p.micro_tile_mode, p.micro_tile_thickness, bits, i % 8, i / 8,
                                slice) *
            bytes;
        // Inside a micro tile only the element offset changes; its bytes past
        // the pipe interleave land above the pipe and bank bits.
        shape.inside[i] = (element & 255) + ((element >> 8) << high_shift);
        shape.span = std::max(shape.span, shape.inside[i] + bytes);
    }
    for (shape.run = 8; shape.run > 1; shape.run /= 2) {
        bool whole = true;
        for (u32 i = 0; i < 64 && whole; ++i) {
            whole = shape.inside[i] == shape.inside[i - i % shape.run] + (i % shape.run) * bytes;
        }
        if (whole) {
            break;
        }
    }
    return shape;
}

// Where the micro tiles of a mip start in the tiled data, slice by slice:
// macro tiled from the column and row tables, micro tiled by arithmetic.
class MicroTileBases {
public:
    MicroTileBases(const TilingParams& p_, u32 bits, u32 bank_swizzle,
                   const TilingInfo::MipInfo& m)
        : p{p_}, macro{p.array_mode >= 4}, columns{m.pitch / 8},
          micro_tile_bytes{u64{64} * p.micro_tile_thickness * bits / 8}, mip_offset{m.offset} {
        if (!macro) {
            return;
        }
        addressing.emplace(p, bits, bank_swizzle, m.pitch, m.height);
        for (u32 tx = 0; tx < columns; ++tx) {
            column_parts.push_back(addressing->Column(tx * 8));
        }
        for (u32 ty = 0; ty < m.height / 8; ++ty) {
            row_parts.push_back(addressing->Row(ty * 8));
        }
    }

    void SetSlice(u32 slice, u64 slice_elements) {
        if (macro) {
            slice_part = addressing->Slice(slice, 0);
        } else {
            // Slices of thickness-deep micro tiles, one after the other.
            micro_slice_offset = (slice / p.micro_tile_thickness) * slice_elements *
                                 micro_tile_bytes / 64;
        }
    }

    // The first byte of every micro tile of the row, into `bases`, before any
    // texel moves: stores of bytes may alias anything, so addresses computed
    // between them would reload every table entry and field.
    void RowBases(u32 ty, std::span<u64> bases) {
        if (macro) {
            const AddressPart row_slice = Merge(row_parts[ty], slice_part);
            for (u32 tx = 0; tx < columns; ++tx) {
                bases[tx] = mip_offset + addressing->Combine(column_parts[tx], row_slice, 0);
            }
            return;
        }
        const u64 row_offset =
            mip_offset + micro_slice_offset + u64{ty} * columns * micro_tile_bytes;
        for (u32 tx = 0; tx < columns; ++tx) {
            bases[tx] = row_offset + tx * micro_tile_bytes;
        }
    }

private:
    const TilingParams& p;
    bool macro;
    u32 columns;
    u64 micro_tile_bytes;
    u64 mip_offset;
    std::optional<MacroAddressing> addressing;
    std::vector<AddressPart> column_parts;
    std::vector<AddressPart> row_parts;
    AddressPart slice_part{};
    u64 micro_slice_offset = 0;
};

// Moves one micro tile in runs of `Chunk` bytes at the shape's offsets.
template <u32 Chunk, bool Detile>
class RunMover {
public:
    // The shape's span, known only at run time.
    static constexpr u32 TileBytes = 0;

    void Prepare(const MicroTileShape& shape, u32 bytes, u64 row_bytes) {
        const u32 run = Chunk / bytes;
        count = 0;
        for (u32 i = 0; i < 64; i += run) {
            tiled[count] = shape.inside[i];
            linear[count] = static_cast<u32>((i / 8) * row_bytes + (i % 8) * bytes);
            ++count;
        }
    }

    void operator()(const u8* in, u8* out, u64 tiled_at, u64 linear_at) const {
        for (u32 k = 0; k < count; ++k) {
            if constexpr (Detile) {
                std::memcpy(out + linear_at + linear[k], in + tiled_at + tiled[k], Chunk);
            } else {
                std::memcpy(out + tiled_at + tiled[k], in + linear_at + linear[k], Chunk);
            }
        }
    }

private:
    std::array<u32, 64> tiled{};
    std::array<u32, 64> linear{};
    u32 count = 0;
};

// The commonest render-target layout, 32-bit texels in thin order
// (x0 y0 x1 y1 x2 y2): each 16 bytes hold a 2x2 block, and two blocks side
// by side give a 4-texel half of two rows, split with one unpack each.
// `Stream`: a detile into 16-byte aligned rows stores past the caches. The
// linear image goes on to an upload and is not read here again, and the
// stores then skip reading every line before writing it (a fifth to a quarter
// less time for a 1920x1088 surface, measured).
template <bool Detile, bool Stream = false>
class Thin32Mover {
public:
    // The span of every micro tile, known here, so that its prefetches unroll.
    static constexpr u32 TileBytes = 256;

    void Prepare(const MicroTileShape&, u32, u64 row_bytes_) {
        row_bytes = row_bytes_;
    }

    void operator()(const u8* in, u8* out, u64 tiled_at, u64 linear_at) const {
        // Unrolled, the row offsets become a few registers set once per mip;
        // rolled, each step multiplied them again (measured: a third less
        // time for a micro tile in cache).
#pragma GCC unroll 8
        for (u32 j = 0; j < 16; j += 2) {
            // j = x1 | y1 << 1 | x2 << 2 | y2 << 3, here with x1 = 0.
            const u32 y = (j >> 1 & 1) * 2 + (j >> 3) * 4;
            const u64 row = linear_at + y * row_bytes + (j >> 2 & 1) * 16;
            if constexpr (Detile) {
                const u8* tile = in + tiled_at + j * 16;
                const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tile));
                const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tile + 16));
                auto* upper = reinterpret_cast<__m128i*>(out + row);
                auto* lower = reinterpret_cast<__m128i*>(out + row + row_bytes);
                if constexpr (Stream) {
                    _mm_stream_si128(upper, _mm_unpacklo_epi64(left, right));
                    _mm_stream_si128(lower, _mm_unpackhi_epi64(left, right));
                } else {
                    _mm_storeu_si128(upper, _mm_unpacklo_epi64(left, right));
                    _mm_storeu_si128(lower, _mm_unpackhi_epi64(left, right));
                }
            } else {
                const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + row));
                const __m128i lower =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + row + row_bytes));
                u8* tile = out + tiled_at + j * 16;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(tile),
                                 _mm_unpacklo_epi64(upper, lower));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(tile + 16),
                                 _mm_unpackhi_epi64(upper, lower));
            }
        }
    }

private:
    u64 row_bytes = 0;
};

// Whether the shape is plain thin order of 32-bit texels in 256 contiguous bytes.
bool IsThin32(const MicroTileShape& shape, u32 bits) {
    if (bits != 32) {
        return false;
    }
    for (u32 i = 0; i < 64; ++i) {
        const u32 x = i % 8;
        const u32 y = i / 8;
        const u32 index = Move(x, 0, 0) | Move(y, 0, 1) | Move(x, 1, 2) | Move(y, 1, 3) |
                          Move(x, 2, 4) | Move(y, 2, 5);
        if (shape.inside[i] != index * 4) {
            return false;
        }
    }
    return true;
}

// How far ahead, in micro tiles, the walk prefetches the tiled side: 4 ahead
// left too little time for the loads, and a 1920x1088 surface took half as
// long again as at 16 (measured; 32 gained nothing more).
constexpr u32 PrefetchTiles = 16;

// The walk a micro tile at a time: one address per micro tile, the mover
// for the texels inside it.
template <typename Mover>
void MoveMipByMicroTile(const TilingParams& p, u32 bits, u32 bank_swizzle,
                        const TilingInfo::MipInfo& m, u64 linear, u64 count,
                        std::span<const u8> from, std::span<u8> to, bool detile) {
    const u32 bytes = bits / 8;
    const u64 tiled_size = detile ? from.size() : to.size();
    ASSERT((linear + count) * bytes <= (detile ? to.size() : from.size()));
    const u32 columns = m.pitch / 8;
    const u32 rows = m.height / 8;
    const u64 slice_elements = u64{m.pitch} * m.height;
    const u64 row_bytes = u64{m.pitch} * bytes;
    MicroTileBases bases{p, bits, bank_swizzle, m};
    // This row's micro tile bases and the next one's, whose first tiles are
    // prefetched while this row ends.
    std::vector<u64> row_bases(columns);
    std::vector<u64> next_bases(columns);
    const u8* const in = from.data();
    u8* const out = to.data();
    const u8* const tiled = detile ? in : out;
    Mover mover;
    const u32 slices = static_cast<u32>(count / slice_elements);
    for (u32 slice = 0; slice < slices; ++slice) {
        const MicroTileShape shape = ShapeOf(p, bits, slice, HighShift(p));
        mover.Prepare(shape, bytes, row_bytes);
        bases.SetSlice(slice, slice_elements);
        const u64 slice_linear = (linear + slice * slice_elements) * bytes;
        const u64 span = Mover::TileBytes != 0 ? Mover::TileBytes : shape.span;
        // Every row's bases are checked before a tile of them is read.
        const auto row_bases_of = [&](u32 ty, std::span<u64> into) {
            bases.RowBases(ty, into);
            const u64 last = *std::max_element(into.begin(), into.end());
            ASSERT(last + shape.span <= tiled_size);
        };
        row_bases_of(0, row_bases);
        for (u32 ty = 0; ty < rows; ++ty) {
            const bool has_next = ty + 1 < rows;
            if (has_next) {
                row_bases_of(ty + 1, next_bases);
            }
            const u64 row_linear = slice_linear + u64{ty} * 8 * row_bytes;
            const auto prefetch = [&](u64 base) {
                for (u64 line = 0; line < span; line += 64) {
                    _mm_prefetch(reinterpret_cast<const char*>(tiled + base + line), _MM_HINT_T0);
                }
            };
            const auto move = [&](u32 tx) {
                mover(in, out, row_bases[tx], row_linear + u64{tx} * 8 * bytes);
            };
            // Neighbouring micro tiles of a row lie apart in tiled memory,
            // beyond what the hardware prefetcher follows; near a row's end
            // the next row's first tiles are fetched.
            const u32 within = columns > PrefetchTiles ? columns - PrefetchTiles : 0;
            for (u32 tx = 0; tx < within; ++tx) {
                prefetch(row_bases[tx + PrefetchTiles]);
                move(tx);
            }
            for (u32 tx = within; tx < columns; ++tx) {
                const u32 ahead = tx + PrefetchTiles - columns;
                if (has_next && ahead < columns) {
                    prefetch(next_bases[ahead]);
                }
                move(tx);
            }
            std::swap(row_bases, next_bases);
        }
    }
}

template <bool Detile>
void MoveMipByMicroTile(const TilingParams& p, u32 bits, u32 bank_swizzle,
                        const TilingInfo::MipInfo& m, u64 linear, u64 count,
                        std::span<const u8> from, std::span<u8> to) {
    // The first slice's shape serves every slice: the z bits of thick tiles
    // only move whole runs.
    const MicroTileShape shape = ShapeOf(p, bits, 0, HighShift(p));
    if (IsThin32(shape, bits)) {
        if constexpr (Detile) {
            // Rows start at multiples of 32 bytes from the mip's first one.
            const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(to.data()) + linear * 4;
            if (start % 16 == 0) {
                MoveMipByMicroTile<Thin32Mover<true, true>>(p, bits, bank_swizzle, m, linear,
                                                            count, from, to, true);
                // Streamed stores are ordered with later ones only after a fence.
                _mm_sfence();
                return;
            }
        }
        return MoveMipByMicroTile<Thin32Mover<Detile>>(p, bits, bank_swizzle, m, linear, count,
                                                       from, to, Detile);
    }
    const auto run = [&]<u32 Chunk>() {
        MoveMipByMicroTile<RunMover<Chunk, Detile>>(p, bits, bank_swizzle, m, linear, count, from,
                                                    to, Detile);
    };
    switch (shape.run * (bits / 8)) {
    case 1:
        return run.template operator()<1>();
    case 2:
        return run.template operator()<2>();
    case 4:
        return run.template operator()<4>();
    case 8:
        return run.template operator()<8>();
    case 16:
        return run.template operator()<16>();
    case 32:
        return run.template operator()<32>();
    case 64:
        return run.template operator()<64>();
    default:
        return run.template operator()<128>();
    }
}

// Moves one element at a time, `Bytes` per element. Both sides are checked:
// a wrong mip table must not run past either buffer.
template <u32 Bytes>
void MoveMipByElement(const TilingParams& p, u32 bits, u32 bank_swizzle,
                      const TilingInfo::MipInfo& m, u64 linear, u64 count,
                      std::span<const u8> from, std::span<u8> to, bool detile) {
    const u64 tiled_size = detile ? from.size() : to.size();
    const u64 linear_size = detile ? to.size() : from.size();
    ForEachElementOfMip(p, bits, bank_swizzle, m, linear, count, [&](u64 index, u64 offset) {
        const u64 linear_offset = index * Bytes;
        ASSERT(offset + Bytes <= tiled_size && linear_offset + Bytes <= linear_size);
        if (detile) {
            std::memcpy(&to[linear_offset], &from[offset], Bytes);
        } else {
            std::memcpy(&to[offset], &from[linear_offset], Bytes);
        }
    });
}

void MoveMipByElement(const TilingParams& p, u32 bits, u32 bank_swizzle,
                      const TilingInfo::MipInfo& m, u64 linear, u64 count,
                      std::span<const u8> from, std::span<u8> to, bool detile) {
    switch (bits) {
    case 8:
        return MoveMipByElement<1>(p, bits, bank_swizzle, m, linear, count, from, to, detile);
    case 16:
        return MoveMipByElement<2>(p, bits, bank_swizzle, m, linear, count, from, to, detile);
    case 32:
        return MoveMipByElement<4>(p, bits, bank_swizzle, m, linear, count, from, to, detile);
    case 64:
        return MoveMipByElement<8>(p, bits, bank_swizzle, m, linear, count, from, to, detile);
    case 96:
        return MoveMipByElement<12>(p, bits, bank_swizzle, m, linear, count, from, to, detile);
    case 128:
        return MoveMipByElement<16>(p, bits, bank_swizzle, m, linear, count, from, to, detile);
    default:
        UNREACHABLE_MSG("Unsupported tiling pixel width {}", bits);
    }
}

// Every element a dispatch of `elements` invocations touches, mip by mip.
void MoveSurface(const TilingParams& p, u32 bits, const TilingInfo& tiling, u64 elements,
                 std::span<const u8> from, std::span<u8> to, bool detile) {
    const u32 element_bytes = bits / 8;
    u64 linear = 0;
    for (u32 mip = 0; mip < tiling.num_mips && linear < elements; ++mip) {
        const TilingInfo::MipInfo& m = tiling.mips[mip];
        const u64 mip_elements = m.size / element_bytes;
        const u64 count = std::min<u64>(mip_elements, elements - linear);
        if (WalksByMicroTile(p, bits, m, count)) {
            if (detile) {
                MoveMipByMicroTile<true>(p, bits, tiling.bank_swizzle, m, linear, count, from, to);
            } else {
                MoveMipByMicroTile<false>(p, bits, tiling.bank_swizzle, m, linear, count, from,
                                          to);
            }
        } else {
            MoveMipByElement(p, bits, tiling.bank_swizzle, m, linear, count, from, to, detile);
        }
        linear += count;
    }
}

} // namespace

MacroTileExtent TileExtent(const TilingParams& p) {
    if (p.array_mode < 4) {
        return {8, 8};
    }
    const u32 pipes = p.pipe_config == 0 ? 2 : 8;
    return {8 * p.bank_width * pipes * p.macro_tile_aspect,
            8 * p.bank_height * p.num_banks / p.macro_tile_aspect};
}

TilingParams MakeTilingParams(AmdGpu::TileMode tile_mode, u32 bits, u32 num_samples,
                              bool is_tiler) {
    const AmdGpu::ArrayMode array_mode = AmdGpu::GetArrayMode(tile_mode);
    TilingParams p{};
    p.num_samples = num_samples;
    p.micro_tile_mode = static_cast<u32>(AmdGpu::GetMicroTileMode(tile_mode));
    p.micro_tile_thickness = AmdGpu::GetMicroTileThickness(array_mode);
    p.is_tiler = is_tiler ? 1 : 0;
    if (!AmdGpu::IsMacroTiled(array_mode)) {
        return p;
    }
    const auto macro_mode =
        static_cast<AmdGpu::MacroTileMode>(AmdGpu::CalculateMacrotileMode(tile_mode, bits,
                                                                          num_samples));
    p.array_mode = static_cast<u32>(array_mode);
    p.pipe_config = static_cast<u32>(AmdGpu::GetPipeConfig(tile_mode));
    p.bank_width = AmdGpu::GetBankWidth(macro_mode);
    p.bank_height = AmdGpu::GetBankHeight(macro_mode);
    p.num_banks = AmdGpu::GetNumBanks(macro_mode);
    p.num_bank_bits = static_cast<u32>(std::bit_width(p.num_banks) - 1);
    p.tile_split_bytes = AmdGpu::CalculateTileSplit(
        tile_mode, array_mode, AmdGpu::GetMicroTileMode(tile_mode), bits);
    p.macro_tile_aspect = AmdGpu::GetMacrotileAspect(macro_mode);
    return p;
}

TilingInfo MakeTilingInfo(const ImageInfo& info, u32 num_mips) {
    ASSERT_MSG(num_mips <= MAX_MIP_LEVELS, "Too many mips {}", num_mips);
    TilingInfo tiling{};
    tiling.bank_swizzle = info.bank_swizzle;
    tiling.num_slices = info.properties.is_volume ? info.depth : info.layers;
    tiling.num_mips = num_mips;
    for (u32 i = 0; i < num_mips; ++i) {
        const MipInfo& mip = info.mips[i];
        tiling.mips[i] = {mip.size, mip.pitch, mip.height, mip.offset};
        if (info.IsBlockCoded()) {
            tiling.mips[i].pitch = std::max(1u, (mip.pitch + 3) / 4);
            tiling.mips[i].height = std::max(1u, (mip.height + 3) / 4);
        }
    }
    return tiling;
}

u32 MicroTilePixelIndex(u32 micro_tile_mode, u32 thickness, u32 bits, u32 x, u32 y, u32 z) {
    switch (static_cast<AmdGpu::MicroTileMode>(micro_tile_mode)) {
    case AmdGpu::MicroTileMode::Display:
        switch (bits) {
        case 8:
            return Move(x, 0, 0) | Move(x, 1, 1) | Move(x, 2, 2) | Move(y, 1, 3) | Move(y, 0, 4) |
                   Move(y, 2, 5);
        case 16:
            return Move(x, 0, 0) | Move(x, 1, 1) | Move(x, 2, 2) | Move(y, 0, 3) | Move(y, 1, 4) |
                   Move(y, 2, 5);
        case 32:
            return Move(x, 0, 0) | Move(x, 1, 1) | Move(y, 0, 2) | Move(x, 2, 3) | Move(y, 1, 4) |
                   Move(y, 2, 5);
        case 64:
            return Move(x, 0, 0) | Move(y, 0, 1) | Move(x, 1, 2) | Move(x, 2, 3) | Move(y, 1, 4) |
                   Move(y, 2, 5);
        case 128:
            return Move(y, 0, 0) | Move(x, 0, 1) | Move(x, 1, 2) | Move(x, 2, 3) | Move(y, 1, 4) |
                   Move(y, 2, 5);
        default:
            // No display order is defined for other widths (96 bits).
            return 0;
        }
    case AmdGpu::MicroTileMode::Thin:
    case AmdGpu::MicroTileMode::Depth:
        return Move(x, 0, 0) | Move(y, 0, 1) | Move(x, 1, 2) | Move(y, 1, 3) | Move(x, 2, 4) |
               Move(y, 2, 5);
    case AmdGpu::MicroTileMode::Thick: {
        const u32 index = Move(x, 0, 0) | Move(y, 0, 1) | Move(x, 1, 2) | Move(z, 0, 3) |
                          Move(y, 1, 4) | Move(z, 1, 5) | Move(x, 2, 6) | Move(y, 2, 7);
        return thickness == 8 ? index | Move(z, 2, 8) : index;
    }
    }
    UNREACHABLE_MSG("Unknown micro tile mode {}", micro_tile_mode);
}

u64 TiledOffset(const TilingParams& p, u32 bits, u32 bank_swizzle, u32 pitch, u32 height, u32 x,
                u32 y, u32 slice) {
    const u32 thickness = p.micro_tile_thickness;
    const u32 pixel_index = MicroTilePixelIndex(p.micro_tile_mode, thickness, bits, x, y, slice);
    const u64 element_offset = ElementOffset(p, bits, pixel_index);
    if (p.array_mode >= 4) {
        return MacroTiledOffset(p, bits, bank_swizzle, pitch, height, x, y, slice,
                                element_offset);
    }
    const u64 slice_bytes = (u64{pitch} * height * thickness * bits * p.num_samples + 7) / 8;
    const u64 micro_tile_bytes = u64{64} * thickness * bits * p.num_samples / 8;
    return (slice / thickness) * slice_bytes +
           (u64{y / 8} * (pitch / 8) + x / 8) * micro_tile_bytes + element_offset;
}

void DetileOnCpu(const TilingParams& params, u32 bits, const TilingInfo& tiling, u64 elements,
                 std::span<const u8> tiled, std::span<u8> linear) {
    MoveSurface(params, bits, tiling, elements, tiled, linear, true);
}

void TileOnCpu(const TilingParams& params, u32 bits, const TilingInfo& tiling, u64 elements,
               std::span<const u8> linear, std::span<u8> tiled) {
    MoveSurface(params, bits, tiling, elements, linear, tiled, false);
}

} // namespace VideoCore
