#pragma once

#include <bitset>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/types.h"

namespace Serialization {

// The byte container of the on-disk cache records: a growable byte vector and
// the offset of the next byte to read or write. Values are little-endian raw
// images with no padding between fields and no type marks. One archive
// belongs to one call; nothing here is shared between threads.
class Archive {
public:
    Archive() = default;
    explicit Archive(std::vector<u8>&& bytes) : bytes_{std::move(bytes)} {}

    [[nodiscard]] std::span<const u8> Bytes() const {
        return bytes_;
    }
    // Hands the bytes over (for a save) and leaves the archive empty.
    [[nodiscard]] std::vector<u8> TakeBytes() {
        offset_ = 0;
        return std::move(bytes_);
    }

    [[nodiscard]] u32 Offset() const {
        return offset_;
    }
    [[nodiscard]] std::size_t Remaining() const {
        return bytes_.size() - offset_;
    }

    // Moves the offset by n. Fails, leaving it where it was, when that would
    // pass the end of the bytes; a failure marks the archive corrupt.
    [[nodiscard]] bool Advance(std::size_t n);

    // True once a read or advance has run past the end or a reader has found
    // a value out of range. Reports it once per archive.
    [[nodiscard]] bool Failed() const {
        return failed_;
    }
    // Marks the record corrupt: logs "Invalid or corrupted deserialization
    // container/shader cache" (class Debug) the first time and returns false.
    bool Fail();

private:
    friend class Writer;
    friend class Reader;

    std::vector<u8> bytes_;
    u32 offset_ = 0;
    bool failed_ = false;
};

template <class T>
concept RawImage = std::is_trivially_copyable_v<T>;

// Appends at the archive's offset. Writing never fails.
class Writer {
public:
    explicit Writer(Archive& archive) : ar_{archive} {}

    // Writes n bytes at the offset (growing the vector) and advances by n.
    void Write(const void* src, std::size_t n);

    template <RawImage T>
    void Write(const T& value) {
        Write(&value, sizeof(T));
    }

    // u64 element count, then each element's raw image.
    template <RawImage T>
    void WriteVector(std::span<const T> values) {
        Write(static_cast<u64>(values.size()));
        Write(values.data(), values.size_bytes());
    }

    // u64 length, then the bytes.
    void WriteString(std::string_view text);

    // u64 presence word (0, or the value's byte size), then the value when present.
    template <RawImage T>
    void WriteOptional(const std::optional<T>& value) {
        Write(static_cast<u64>(value ? sizeof(T) : 0));
        if (value) {
            Write(*value);
        }
    }

    // A 128-bit set as 128 characters "0"/"1", most significant bit first.
    void WriteBitSet(const std::bitset<128>& set);

private:
    Archive& ar_;
};

// Reads from the archive's offset. Every failing read leaves the destination
// untouched, copies nothing from past the end and marks the archive corrupt.
class Reader {
public:
    explicit Reader(Archive& archive) : ar_{archive} {}

    // Copies n bytes to dst and advances by n; fails when fewer remain.
    [[nodiscard]] bool Read(void* dst, std::size_t n);

    template <RawImage T>
    [[nodiscard]] bool Read(T& value) {
        return Read(&value, sizeof(T));
    }

    // A u64 element count whose elements of `element_size` bytes all fit in
    // the bytes left and that is at most `max_count`; anything else fails.
    [[nodiscard]] std::optional<u64> ReadCount(std::size_t element_size,
                                               u64 max_count = ~u64{0});

    // A vector of raw images appended to `values`, bounded as ReadCount.
    template <RawImage T>
    [[nodiscard]] bool ReadVector(std::vector<T>& values, u64 max_count = ~u64{0}) {
        const std::optional<u64> count = ReadCount(sizeof(T), max_count);
        if (!count) {
            return false;
        }
        const std::size_t old_size = values.size();
        values.resize(old_size + *count);
        return Read(values.data() + old_size, *count * sizeof(T));
    }

    // A byte string of at most `max_length` bytes.
    [[nodiscard]] bool ReadString(std::vector<u8>& text, u64 max_length = ~u64{0});

    // An optional: a presence word, then the value when it is not 0.
    template <RawImage T>
    [[nodiscard]] bool ReadOptional(std::optional<T>& value) {
        u64 present = 0;
        if (!Read(present)) {
            return false;
        }
        if (present == 0) {
            value.reset();
            return true;
        }
        T fresh{};
        if (!Read(fresh)) {
            return false;
        }
        value = fresh;
        return true;
    }

    // A 128-bit set string. Any character but "0" and "1" fails; of a longer
    // string only the first 128 characters count, a shorter one fills the
    // low bits.
    [[nodiscard]] bool ReadBitSet(std::bitset<128>& set);

    // Marks the record corrupt for a value that is read but out of range.
    bool Fail() {
        return ar_.Fail();
    }

private:
    Archive& ar_;
};

} // namespace Serialization
