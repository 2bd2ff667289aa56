#pragma once

// Settings of the GPU side, taken from environment variables that the
// runtime (or the user) sets before start. Every accessor reads its variable
// once per process (thread-safe one-time initialisation) and keeps the value;
// a later change of the environment has no effect.
class EmulatorSettingsImpl {
public:
    EmulatorSettingsImpl() = delete;

    // The rules, as pure functions of a variable's value (null when unset).
    // A flag is true when the first character is '1', 't' or 'y' (lower case
    // only), false for any other set value, the empty one included.
    static bool ParseFlag(const char* value, bool default_value);
    // Decimal as strtol reads it (blanks and a sign accepted, stops at the
    // first other character); a value that does not begin with a number is 0.
    static long ParseNumber(const char* value, long default_value);

    // Reads the variable now (callers keep the result in a static).
    static bool Flag(const char* name, bool default_value);
    static long Number(const char* name, long default_value);

    // ORVAND_COPY_GPU_BUFFERS, off.
    static bool IsCopyGpuBuffers();
    // ORVAND_INTERNAL_WIDTH, 1920; ORVAND_INTERNAL_HEIGHT, 1080.
    static long GetInternalScreenWidth();
    static long GetInternalScreenHeight();
    // ORVAND_VBLANK_HZ, 60; 0 or less gives 1.
    static long GetVblankFrequency();
    // The rule of GetVblankFrequency for a value (null when unset).
    static long ParseVblankFrequency(const char* value);
    // ORVAND_VK_MARKERS, off.
    static bool IsVkHostMarkersEnabled();
    // ORVAND_NULL_GPU, off: the rasterizer does not register with the
    // command processor.
    static bool IsNullGpu();
    // ORVAND_DUMP_SHADERS, off.
    static bool IsDumpShaders();
    // ORVAND_DIRECT_MEMORY_ACCESS, off.
    static bool IsDirectMemoryAccessEnabled();
    // ORVAND_GPU_ID, -1 (automatic choice).
    static long GetGpuId();
    // ORVAND_VK_VALIDATION, ORVAND_VK_VALIDATION_SYNC, ORVAND_VK_VALIDATION_GPU,
    // ORVAND_VK_CRASH_DIAG: off.
    static bool IsVkValidationEnabled();
    static bool IsVkValidationSyncEnabled();
    static bool IsVkValidationGpuEnabled();
    static bool IsVkCrashDiagnosticEnabled();
    // ORVAND_FSR, off (both read the same variable).
    static bool IsFsrEnabled();
    static bool IsRcasEnabled();
    // ORVAND_FSR_ATTENUATION_MILLI, 250 (thousandths).
    static float GetRcasAttenuation();
};
