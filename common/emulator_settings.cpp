/*
 * Maps environment variables to typed settings. Flag and Number fetch the text with getenv and
 * hand it to ParseFlag and ParseNumber, which never touch the environment themselves. A null
 * pointer means the variable is unset, the one case in which the default applies. The accessors
 * keep the result in a function-local static, so a variable must be set before the first call of
 * its accessor.
 */
#include "common/emulator_settings.h"

#include <cstdlib>

bool EmulatorSettingsImpl::ParseFlag(const char* value, bool default_value) {
    if (value == nullptr) {
        return default_value;
    }
    // Only the first character counts: "1", "true" and "yes" are true, while "on" and "True" are
    // false even if the default is true.
    return value[0] == '1' || value[0] == 't' || value[0] == 'y';
}

long EmulatorSettingsImpl::ParseNumber(const char* value, long default_value) {
    if (value == nullptr) {
        return default_value;
    }
    // "12px" gives 12 and "abc" gives 0, not the default; a number out of range is clamped by
    // strtol to the limits of long.
    return std::strtol(value, nullptr, 10);
}

bool EmulatorSettingsImpl::Flag(const char* name, bool default_value) {
    return ParseFlag(std::getenv(name), default_value);
}

long EmulatorSettingsImpl::Number(const char* name, long default_value) {
    return ParseNumber(std::getenv(name), default_value);
}

bool EmulatorSettingsImpl::IsCopyGpuBuffers() {
    static const bool value = Flag("ORVAND_COPY_GPU_BUFFERS", false);
    return value;
}

long EmulatorSettingsImpl::GetInternalScreenWidth() {
    static const long value = Number("ORVAND_INTERNAL_WIDTH", 1920);
    return value;
}

long EmulatorSettingsImpl::GetInternalScreenHeight() {
    static const long value = Number("ORVAND_INTERNAL_HEIGHT", 1080);
    return value;
}

long EmulatorSettingsImpl::ParseVblankFrequency(const char* value) {
    const long hz = ParseNumber(value, 60);
    // Keeps the rate at 1 or more: unset gives 60, "0", "-5" and "abc" all give 1.
    return hz <= 0 ? 1L : hz;
}

long EmulatorSettingsImpl::GetVblankFrequency() {
    static const long value = ParseVblankFrequency(std::getenv("ORVAND_VBLANK_HZ"));
    return value;
}

bool EmulatorSettingsImpl::IsVkHostMarkersEnabled() {
    static const bool value = Flag("ORVAND_VK_MARKERS", false);
    return value;
}

bool EmulatorSettingsImpl::IsNullGpu() {
    static const bool value = Flag("ORVAND_NULL_GPU", false);
    return value;
}

bool EmulatorSettingsImpl::IsDumpShaders() {
    static const bool value = Flag("ORVAND_DUMP_SHADERS", false);
    return value;
}

bool EmulatorSettingsImpl::IsDirectMemoryAccessEnabled() {
    static const bool value = Flag("ORVAND_DIRECT_MEMORY_ACCESS", false);
    return value;
}

long EmulatorSettingsImpl::GetGpuId() {
    // The -1 stands only for an unset variable; one set to an empty string parses as 0.
    static const long value = Number("ORVAND_GPU_ID", -1);
    return value;
}

bool EmulatorSettingsImpl::IsVkValidationEnabled() {
    static const bool value = Flag("ORVAND_VK_VALIDATION", false);
    return value;
}

bool EmulatorSettingsImpl::IsVkValidationSyncEnabled() {
    static const bool value = Flag("ORVAND_VK_VALIDATION_SYNC", false);
    return value;
}

bool EmulatorSettingsImpl::IsVkValidationGpuEnabled() {
    static const bool value = Flag("ORVAND_VK_VALIDATION_GPU", false);
    return value;
}

bool EmulatorSettingsImpl::IsVkCrashDiagnosticEnabled() {
    static const bool value = Flag("ORVAND_VK_CRASH_DIAG", false);
    return value;
}

bool EmulatorSettingsImpl::IsFsrEnabled() {
    static const bool value = Flag("ORVAND_FSR", false);
    return value;
}

bool EmulatorSettingsImpl::IsRcasEnabled() {
    static const bool value = Flag("ORVAND_FSR", false);
    return value;
}

float EmulatorSettingsImpl::GetRcasAttenuation() {
    // The thousandths are returned unscaled, so the default is 250.0 and not 0.25.
    static const float value = static_cast<float>(Number("ORVAND_FSR_ATTENUATION_MILLI", 250));
    return value;
}
