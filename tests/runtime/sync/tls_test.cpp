// Dynamic TLS through __tls_get_addr, with the TLS template of the test
// module (16 bytes of data, then zeros; TLS module id 2) in a loaded boot file,
// and the process-parameter record of that image.

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/orvand_kernel_time.h"
#include "runtime/orvand_rt.h"

namespace {

const std::string kBoot = std::string(ORVAND_SYNC_FIXTURES) + "/sync/boot-linked.bin";

constexpr uint32_t kTemplateData[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};

class Tls : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(rt_boot_load(kBoot.c_str()), nullptr);
        ASSERT_EQ(rt_tls_template(2, &init_, &filesz_, &memsz_), 1);
        ASSERT_EQ(filesz_, 16u);
        ASSERT_GE(memsz_, 116u);
    }
    void TearDown() override { rt_boot_unload(); }

    // Checks a fresh block against the template: data first, zeros after.
    void expect_fresh(const uint8_t* block) {
        EXPECT_EQ(std::memcmp(block, kTemplateData, 16), 0);
        for (uint64_t i = 16; i < memsz_; ++i) ASSERT_EQ(block[i], 0) << i;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
    }

    void* init_ = nullptr;
    uint64_t filesz_ = 0, memsz_ = 0;
};

TEST_F(Tls, OneBlockPerThreadCopiedFromTheTemplate) {
    const TlsIndex at0{2, 0};
    const TlsIndex at20{2, 20};
    auto* block = static_cast<uint8_t*>(k_tls_get_addr(&at0));
    ASSERT_NE(block, nullptr);
    expect_fresh(block);
    EXPECT_EQ(static_cast<uint8_t*>(k_tls_get_addr(&at20)), block + 20)
        << "the same block, moved by the offset only";
    // The thread's own copy: writes stay in it.
    block[0] = 0xEE;
    block[40] = 0x99;
    EXPECT_EQ(std::memcmp(init_, kTemplateData, 16), 0) << "the template is left alone";
    uint8_t* other = nullptr;
    std::thread([&] {
        other = static_cast<uint8_t*>(k_tls_get_addr(&at0));
        expect_fresh(other);
        EXPECT_EQ(static_cast<uint8_t*>(k_tls_get_addr(&at20)), other + 20);
    }).join();
    EXPECT_NE(other, block);
    EXPECT_EQ(static_cast<uint8_t*>(k_tls_get_addr(&at0)), block);
    EXPECT_EQ(block[0], 0xEE);
    EXPECT_EQ(block[40], 0x99);
}

TEST_F(Tls, ProcessParameterRecordOfTheImage) {
    EXPECT_EQ(k_sceKernelGetProcParam(), rt_procparam());
    ASSERT_NE(rt_procparam(), nullptr);
    rt_set_test_sdk_version(-1);
    EXPECT_EQ(rt_compiled_sdk_version(), 0x4508101) << "the guest's sce_process_param";
    rt_set_test_sdk_version(0x05000000);
    EXPECT_EQ(rt_compiled_sdk_version(), 0x05000000) << "the override wins";
    rt_set_test_sdk_version(-1);
    // Without "ORBI" at byte 8 the record gives no version.
    auto* record = static_cast<uint8_t*>(rt_procparam());
    record[8] ^= 0xFF;
    EXPECT_EQ(rt_compiled_sdk_version(), -1);
    record[8] ^= 0xFF;
}

} // namespace
