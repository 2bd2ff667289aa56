#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/host_hooks.h"
#include "common/types.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/loader/symbols_resolver.h"
#include "tests/core/libraries/gnmdriver/fake_presenter.h"
#include "tests/video_core/amdgpu/amdgpu_test_util.h"

namespace GnmTest {

using Words = std::vector<u32>;

// What a builder must leave alone.
constexpr u32 Untouched = 0xDEADBEEF;

// The enhanced console model while it lives.
class NeoModel {
public:
    NeoModel() {
        Common::Host::is_neo_mode_callback = [] { return 1; };
    }
    ~NeoModel() {
        Common::Host::is_neo_mode_callback = nullptr;
    }
    NeoModel(const NeoModel&) = delete;
    NeoModel& operator=(const NeoModel&) = delete;
};

// A command buffer of `size` dwords and two guard dwords, all Untouched.
struct Buffer {
    explicit Buffer(u32 size_) : size{size_}, words(size_ + 2, Untouched) {}
    u32* data() {
        return words.data();
    }
    Words Written() const {
        return Words(words.begin(), words.begin() + size);
    }
    bool Pristine() const {
        for (const u32 w : words) {
            if (w != Untouched) {
                return false;
            }
        }
        return true;
    }
    bool GuardsKept() const {
        return words[size] == Untouched && words[size + 1] == Untouched;
    }
    u32 size;
    Words words;
};

inline std::string Hex(const Words& words) {
    return fmt::format("{::#010x}", words);
}

// The words, then Untouched up to `size`.
inline Words Padded(Words words, u32 size) {
    words.resize(size, Untouched);
    return words;
}

inline int& SdkAnswer() {
    static int answer = 0;
    return answer;
}

// RegisterLib with a fake presenter and the host's SDK-version answer: a new
// command processor.
inline void RegisterWithFakes(int sdk_answer) {
    SdkAnswer() = sdk_answer;
    Common::Host::compiled_sdk_version_callback = [] { return SdkAnswer(); };
    Libraries::GnmDriver::SetPresenterFactory(&MakeFakePresenter);
    Core::Loader::SymbolsResolver resolver;
    Libraries::GnmDriver::RegisterLib(&resolver);
}

using AmdGpuTest::WaitFor;

} // namespace GnmTest
