/*
 * Moves raw bytes between cache records and memory through the archive's single offset, which
 * readers and writers advance as they go. Writes overwrite from that offset and grow the vector
 * only past its end; reads check the bytes left before copying. Failure is sticky: once the flag
 * is set, later reads and advances fail too.
 */
#include "common/serdes.h"

#include <limits>

#include "common/assert.h"
#include "common/log.h"

namespace Serialization {

bool Archive::Advance(std::size_t n) {
    // Comparing with what remains, rather than adding first, keeps a huge n from wrapping past the
    // test.
    if (failed_ || n > Remaining()) {
        return Fail();
    }
    offset_ += static_cast<u32>(n);
    return true;
}

bool Archive::Fail() {
    if (!failed_) {
        failed_ = true;
        LOG_ERROR(Debug, "Invalid or corrupted deserialization container/shader cache");
    }
    return false;
}

void Writer::Write(const void* src, std::size_t n) {
    // The offset is 32-bit: a record never comes near 4 GiB.
    ASSERT(n <= std::numeric_limits<u32>::max() - ar_.offset_);
    const std::size_t end = ar_.offset_ + n;
    if (end > ar_.bytes_.size()) {
        ar_.bytes_.resize(end);
    }
    // Empty input may carry a null pointer, which memcpy must not receive even for zero bytes.
    if (n != 0) {
        std::memcpy(ar_.bytes_.data() + ar_.offset_, src, n);
    }
    ar_.offset_ = static_cast<u32>(end);
}

void Writer::WriteString(std::string_view text) {
    Write(static_cast<u64>(text.size()));
    Write(text.data(), text.size());
}

void Writer::WriteBitSet(const std::bitset<128>& set) {
    WriteString(set.to_string());
}

bool Reader::Read(void* dst, std::size_t n) {
    if (ar_.failed_ || n > ar_.Remaining()) {
        return ar_.Fail();
    }
    if (n != 0) {
        std::memcpy(dst, ar_.bytes_.data() + ar_.offset_, n);
    }
    ar_.offset_ += static_cast<u32>(n);
    return true;
}

std::optional<u64> Reader::ReadCount(std::size_t element_size, u64 max_count) {
    u64 count = 0;
    if (!Read(count)) {
        return std::nullopt;
    }
    // Dividing avoids the overflow of count * element_size: with 20 bytes left and 8-byte
    // elements, fits is 2, so a count of 3 fails.
    const u64 fits = element_size == 0 ? ~u64{0} : ar_.Remaining() / element_size;
    if (count > max_count || count > fits) {
        ar_.Fail();
        return std::nullopt;
    }
    return count;
}

bool Reader::ReadString(std::vector<u8>& text, u64 max_length) {
    const std::optional<u64> length = ReadCount(1, max_length);
    if (!length) {
        return false;
    }
    // The length is already bounded by the bytes left, so a corrupt one cannot force a huge
    // allocation.
    std::vector<u8> bytes(*length);
    if (!Read(bytes.data(), bytes.size())) {
        return false;
    }
    text = std::move(bytes);
    return true;
}

bool Reader::ReadBitSet(std::bitset<128>& set) {
    const std::optional<u64> length = ReadCount(1);
    if (!length) {
        return false;
    }
    const u8* text = ar_.bytes_.data() + ar_.offset_;
    for (u64 i = 0; i < *length; ++i) {
        if (text[i] != '0' && text[i] != '1') {
            return ar_.Fail();
        }
    }
    // The first character lands on the highest used bit: "110" sets bits 2 and 1.
    const u64 used = *length < 128 ? *length : 128;
    std::bitset<128> read;
    for (u64 i = 0; i < used; ++i) {
        if (text[i] == '1') {
            read.set(used - 1 - i);
        }
    }
    // Skips the whole string, characters past the 128th included, so the next field starts in the
    // right place.
    if (!ar_.Advance(*length)) {
        return false;
    }
    set = read;
    return true;
}

} // namespace Serialization
