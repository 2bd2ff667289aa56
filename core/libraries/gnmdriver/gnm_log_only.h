/*
 * Builds a set of guest entry points from one constant table instead of a handwritten function for
 * each. Small helpers fill in the rows, LogOnlyIndex finds a row by name while compiling, and
 * LogOnly turns the row number into a function with an address the guest can call. At run time
 * that function only passes its number to LogOnlyCall, which reads the row, logs and returns the
 * result. The table never changes, so these calls share no mutable state through it.
 */
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "common/log.h"
#include "common/types.h"

// The Gnm entry points that only note the call in the log and answer a fixed
// value: debugger, performance counters, thread traces, system DMA,
// validation, captures, resource registration, core dumps and a few constant
// queries. One table drives them; each member keeps its own name in the log
// line and its own result.
namespace Libraries::GnmDriver {

// One row of the table. The pointers refer to string literals, so a row owns nothing, and the
// members are all usable in constant expressions, which LogOnlyIndex needs in order to read the
// table while compiling.
struct LogOnlyMember {
    // Serves both as the key LogOnlyIndex searches for and as the function name in the log line,
    // so it must match the name in the export row letter for letter.
    const char* name;
    // Compared with the log's threshold on each call: a threshold between the two levels used here
    // shows the error rows and hides the trace rows.
    spdlog::level level;
    const char* message;
    // None for the members without a result (the guest gets no defined value).
    std::optional<s32> result;
};

namespace LogOnlyDetail {

// The parameter is s64 so that codes above 0x7FFFFFFF and -1 both arrive unchanged. The cast then
// keeps the low 32 bits: 0x8EEE00FF is 2397962495 and becomes -1897004801, which has the same bit
// pattern in the guest's return register, while -1 stays -1.
constexpr LogOnlyMember Called(const char* name, s64 result) {
    return {name, spdlog::level::trace, "called", static_cast<s32>(result)};
}
// std::nullopt records that the function has no result, as opposed to one that answers 0 on
// purpose. The difference shows only in the table, because LogOnlyCall returns 0 in both cases.
constexpr LogOnlyMember CalledNoResult(const char* name) {
    return {name, spdlog::level::trace, "called", std::nullopt};
}
// The error level is for whoever reads the log. The guest is told nothing: it gets 0, just as it
// does from a row built with Called(name, 0).
constexpr LogOnlyMember Stubbed(const char* name) {
    return {name, spdlog::level::error, "(STUBBED) called", 0};
}
// Has the message of Stubbed, but at trace level and with no result, so a call does not show up
// among the errors.
constexpr LogOnlyMember TraceStubbedNoResult(const char* name) {
    return {name, spdlog::level::trace, "(STUBBED) called", std::nullopt};
}

// A row's position is its template argument in LogOnly. Positions are looked up by name, so rows
// can be added or moved freely as long as nobody writes an index by hand and all users of this
// header are rebuilt together. Names should be unique, because the search stops at the first match
// and a later duplicate would never be used. A row that no export refers to compiles without
// complaint but cannot be reached by the guest.
inline constexpr LogOnlyMember kMembers[] = {
    // Debugger, resource registration, sdma, spm, sqtt, resets.
    Called("sceGnmDebuggerGetAddressWatch", 0x8EEE00FF),
    Called("sceGnmDebuggerHaltWavefront", 0x8EEE00FF),
    Called("sceGnmDebuggerReadGds", 0x8EEE00FF),
    Called("sceGnmDebuggerReadSqIndirectRegister", 0x8EEE00FF),
    Called("sceGnmDebuggerResumeWavefront", 0x8EEE00FF),
    Called("sceGnmDebuggerResumeWavefrontCreation", 0x8EEE00FF),
    Called("sceGnmDebuggerSetAddressWatch", 0x8EEE00FF),
    Called("sceGnmDebuggerWriteGds", 0x8EEE00FF),
    Called("sceGnmDebuggerWriteSqIndirectRegister", 0x8EEE00FF),
    Called("sceGnmFindResourcesPublic", 0x8EEE00FF),
    Called("sceGnmGetOwnerName", 0x8EEE00FF),
    Called("sceGnmGetPhysicalCounterFromVirtualized", 0x8EEE00FF),
    Called("sceGnmGetResourceBaseAddressAndSizeInBytes", 0x8EEE00FF),
    Called("sceGnmGetResourceName", 0x8EEE00FF),
    Called("sceGnmGetResourceShaderGuid", 0x8EEE00FF),
    Called("sceGnmGetResourceType", 0x8EEE00FF),
    Called("sceGnmGetResourceUserData", 0x8EEE00FF),
    Called("sceGnmQueryResourceRegistrationUserMemoryRequirements", 0x8EEE00FF),
    Called("sceGnmRegisterGdsResource", 0x8EEE00FF),
    Called("sceGnmRegisterOwner", 0x8EEE00FF),
    Called("sceGnmRegisterResource", 0x8EEE00FF),
    Called("sceGnmSdmaClose", 0x8EEE00FF),
    Called("sceGnmSdmaConstFill", 0x8EEE00FF),
    Called("sceGnmSdmaCopyLinear", 0x8EEE00FF),
    Called("sceGnmSdmaCopyTiled", 0x8EEE00FF),
    Called("sceGnmSdmaCopyWindow", 0x8EEE00FF),
    Called("sceGnmSdmaFlush", 0x8EEE00FF),
    Called("sceGnmSdmaGetMinCmdSize", 0x8EEE00FF),
    Called("sceGnmSdmaOpen", 0x8EEE00FF),
    Called("sceGnmSetResourceRegistrationUserMemory", 0x8EEE00FF),
    Called("sceGnmSetResourceUserData", 0x8EEE00FF),
    Called("sceGnmSetSpiEnableSqCounters", 0x8EEE00FF),
    Called("sceGnmSetSpiEnableSqCountersForUnitInstance", 0x8EEE00FF),
    Called("sceGnmSpmEndSpm", 0x8EEE00FF),
    Called("sceGnmSpmInit", 0x8EEE00FF),
    Called("sceGnmSpmInit2", 0x8EEE00FF),
    Called("sceGnmSpmSetDelay", 0x8EEE00FF),
    Called("sceGnmSpmSetMuxRam", 0x8EEE00FF),
    Called("sceGnmSpmSetMuxRam2", 0x8EEE00FF),
    Called("sceGnmSpmSetSelectCounter", 0x8EEE00FF),
    Called("sceGnmSpmSetSpmSelects", 0x8EEE00FF),
    Called("sceGnmSpmSetSpmSelects2", 0x8EEE00FF),
    Called("sceGnmSpmStartSpm", 0x8EEE00FF),
    Called("sceGnmSqttFini", 0x8EEE00FF),
    Called("sceGnmSqttFinishTrace", 0x8EEE00FF),
    Called("sceGnmSqttGetBcInfo", 0x8EEE00FF),
    Called("sceGnmSqttGetGpuClocks", 0x8EEE00FF),
    Called("sceGnmSqttGetHiWater", 0x8EEE00FF),
    Called("sceGnmSqttGetStatus", 0x8EEE00FF),
    Called("sceGnmSqttGetTraceCounter", 0x8EEE00FF),
    Called("sceGnmSqttGetTraceWptr", 0x8EEE00FF),
    Called("sceGnmSqttGetWrapCounts", 0x8EEE00FF),
    Called("sceGnmSqttGetWrapCounts2", 0x8EEE00FF),
    Called("sceGnmSqttGetWritebackLabels", 0x8EEE00FF),
    Called("sceGnmSqttInit", 0x8EEE00FF),
    Called("sceGnmSqttSelectMode", 0x8EEE00FF),
    Called("sceGnmSqttSelectTarget", 0x8EEE00FF),
    Called("sceGnmSqttSelectTokens", 0x8EEE00FF),
    Called("sceGnmSqttSetCuPerfMask", 0x8EEE00FF),
    Called("sceGnmSqttSetDceEventWrite", 0x8EEE00FF),
    Called("sceGnmSqttSetHiWater", 0x8EEE00FF),
    Called("sceGnmSqttSetTraceBuffer2", 0x8EEE00FF),
    Called("sceGnmSqttSetTraceBuffers", 0x8EEE00FF),
    Called("sceGnmSqttSetUserData", 0x8EEE00FF),
    Called("sceGnmSqttSetUserdataTimer", 0x8EEE00FF),
    Called("sceGnmSqttStartTrace", 0x8EEE00FF),
    Called("sceGnmSqttStopTrace", 0x8EEE00FF),
    Called("sceGnmSqttSwitchTraceBuffer", 0x8EEE00FF),
    Called("sceGnmSqttSwitchTraceBuffer2", 0x8EEE00FF),
    Called("sceGnmSqttWaitForEvent", 0x8EEE00FF),
    Called("sceGnmUnregisterAllResourcesForOwner", 0x8EEE00FF),
    Called("sceGnmUnregisterOwnerAndResources", 0x8EEE00FF),
    Called("sceGnmUnregisterResource", 0x8EEE00FF),
    Called("sceGnmDebugModuleReset", 0x8EEE00FF),
    Called("sceGnmDebugReset", 0x8EEE00FF),
    // Stubs that say so at error level.
    Stubbed("sceGnmComputeWaitSemaphore"),
    Stubbed("sceGnmDebugHardwareStatus"),
    Stubbed("sceGnmDestroyWorkloadStream"),
    Stubbed("sceGnmDisableMipStatsReport"),
    Stubbed("sceGnmDrawOpaqueAuto"),
    Stubbed("sceGnmGetCoredumpAddress"),
    Stubbed("sceGnmGetCoredumpMode"),
    Stubbed("sceGnmGetCoredumpProtectionFaultTimestamp"),
    Stubbed("sceGnmGetDebugTimestamp"),
    Stubbed("sceGnmGetEqTimeStamp"),
    Stubbed("sceGnmGetNumTcaUnits"),
    Stubbed("sceGnmInsertSetColorMarker"),
    Stubbed("sceGnmIsCoredumpValid"),
    Stubbed("sceGnmLogicalTcaUnitToPhysical"),
    Stubbed("sceGnmRequestFlipAndSubmitDone"),
    Stubbed("sceGnmRequestFlipAndSubmitDoneForWorkload"),
    Stubbed("sceGnmRequestMipStatsReportAndReset"),
    Stubbed("sceGnmSetGsRingSizes"),
    Stubbed("sceGnmSetupMipStatsReport"),
    Stubbed("sceGnmSetWaveLimitMultiplier"),
    Stubbed("sceGnmSetWaveLimitMultipliers"),
    Stubbed("Func_063D065A2D6359C3"),
    Stubbed("Func_0CABACAFB258429D"),
    Stubbed("Func_150CF336FC2E99A3"),
    Stubbed("Func_17CA687F9EE52D49"),
    Stubbed("Func_1870B89F759C6B45"),
    Stubbed("Func_26F9029EF68A955E"),
    Stubbed("Func_301E3DBBAB092DB0"),
    Stubbed("Func_30BAFE172AF17FEF"),
    Stubbed("Func_3E6A3E8203D95317"),
    Stubbed("Func_40FEEF0C6534C434"),
    Stubbed("Func_416B9079DE4CBACE"),
    Stubbed("Func_4774D83BB4DDBF9A"),
    Stubbed("Func_50678F1CCEEB9A00"),
    Stubbed("Func_54A2EC5FA4C62413"),
    Stubbed("Func_5A9C52C83138AE6B"),
    Stubbed("Func_5D22193A31EA1142"),
    Stubbed("Func_725A36DEBB60948D"),
    Stubbed("Func_8021A502FA61B9BB"),
    Stubbed("Func_9D002FE0FA40F0E6"),
    Stubbed("Func_9D297F36A7028B71"),
    Stubbed("Func_A2D7EC7A7BCF79B3"),
    Stubbed("Func_AA12A3CB8990854A"),
    Stubbed("Func_ADC8DDC005020BC6"),
    Stubbed("Func_B0A8688B679CB42D"),
    Stubbed("Func_B489020B5157A5FF"),
    Stubbed("Func_BADE7B4C199140DD"),
    Stubbed("Func_C4C328B7CF3B4171"),
    Stubbed("Func_D1511B9DCFFB3DD9"),
    Stubbed("Func_D53446649B02E58E"),
    Stubbed("Func_D8B6E8E28E1EF0A3"),
    Stubbed("Func_D93D733A19DD7454"),
    Stubbed("Func_DE995443BC2A8317"),
    Stubbed("Func_DF6E9528150C23FF"),
    Stubbed("Func_ECB4C6BA41FE3350"),
    // Queries answered with 0.
    Called("sceGnmDriverCaptureInProgress", 0),
    Called("sceGnmDriverInternalVirtualQuery", 0),
    Called("sceGnmDriverTraceInProgress", 0),
    Called("sceGnmGetGpuBlockStatus", 0),
    Called("sceGnmGetGpuInfoStatus", 0),
    Called("sceGnmGetLastWaitedAddress", 0),
    Called("sceGnmGetProtectionFaultTimeStamp", 0),
    Called("sceGnmGetShaderProgramBaseAddress", 0),
    Called("sceGnmGetShaderStatus", 0),
    Called("sceGnmInsertThreadTraceMarker", 0),
    Called("sceGnmIsUserPaEnabled", 0),
    Called("sceGnmLogicalCuIndexToPhysicalCuIndex", 0),
    Called("sceGnmPaDisableFlipCallbacks", 0),
    Called("sceGnmPaEnableFlipCallbacks", 0),
    Called("sceGnmPaHeartbeat", 0),
    Called("sceGnmRaiseUserExceptionEvent", 0),
    Called("sceGnmValidateGetVersion", 0),
    Called("sceGnmValidateOnSubmitEnabled", 0),
    Called("sceRazorIsLoaded", 0),
    // Validation.
    Called("sceGnmValidateCommandBuffers", 0x80D13FFF),
    Called("sceGnmValidateDisableDiagnostics", 0x80D13FFF),
    Called("sceGnmValidateDisableDiagnostics2", 0x80D13FFF),
    Called("sceGnmValidateDispatchCommandBuffers", 0x80D13FFF),
    Called("sceGnmValidateDrawCommandBuffers", 0x80D13FFF),
    Called("sceGnmValidateGetDiagnosticInfo", 0x80D13FFF),
    Called("sceGnmValidateGetDiagnostics", 0x80D13FFF),
    Called("sceGnmValidateResetState", 0x80D13FFF),
    Called("sceGnmValidationRegisterMemoryCheckCallback", 0x80D13FFF),
    // Driver-interface retrieval.
    Called("sceGnmDriverInternalRetrieveGnmInterface", 0x80000000),
    Called("sceGnmDriverInternalRetrieveGnmInterfaceForGpuDebugger", 0x80000000),
    Called("sceGnmDriverInternalRetrieveGnmInterfaceForGpuException", 0x80000000),
    Called("sceGnmDriverInternalRetrieveGnmInterfaceForHDRScopes", 0x80000000),
    Called("sceGnmDriverInternalRetrieveGnmInterfaceForReplay", 0x80000000),
    Called("sceGnmDriverInternalRetrieveGnmInterfaceForResourceRegistration", 0x80000000),
    Called("sceGnmDriverInternalRetrieveGnmInterfaceForValidation", 0x80000000),
    // Captures.
    Called("sceRazorCaptureCommandBuffersOnlyImmediate", 0x80D1500F),
    Called("sceRazorCaptureCommandBuffersOnlySinceLastFlip", 0x80D1500F),
    Called("sceRazorCaptureImmediate", 0x80D1500F),
    Called("sceRazorCaptureSinceLastFlip", 0x80D1500F),
    // No result.
    CalledNoResult("sceGnmGpuPaDebugEnter"),
    CalledNoResult("sceGnmGpuPaDebugLeave"),
    CalledNoResult("sceGnmRegisterGnmLiveCallbackConfig"),
    // Capture trigger.
    Called("sceGnmDriverTriggerCapture", 0x80D15001),
    // Flush, no result.
    TraceStubbedNoResult("sceGnmFlushGarlic"),
    // Debug handle.
    Called("sceGnmGetDbgGcHandle", -1),
    // The off-chip tessellation buffer, 8 mib.
    Called("sceGnmGetOffChipTessellationBufferSize", 0x00800000),
};

} // namespace LogOnlyDetail

// A reference rather than a pointer, so the array type is kept and std::size can still give the
// number of rows.
inline constexpr auto& kLogOnlyMembers = LogOnlyDetail::kMembers;

// The row of a member's name; a name that is not in the table does not
// compile where it is used as a template argument.
consteval std::size_t LogOnlyIndex(std::string_view name) {
    // The search runs entirely in the compiler, so its length costs nothing when the guest calls.
    for (std::size_t i = 0; i < std::size(kLogOnlyMembers); ++i) {
        // Compares the whole text, length included, so "sceGnmSpmInit" does not match the row of
        // "sceGnmSpmInit2".
        if (name == kLogOnlyMembers[i].name) {
            return i;
        }
    }
    // Never thrown at run time: reaching a throw means the call is not a constant expression, and
    // a consteval function must be one, so the compiler rejects the unknown name.
    throw "not a log-only member";
}

// Logs the member's line when its level passes the threshold; its result (0
// for a member without one).
s32 LogOnlyCall(std::size_t index);

// The guest-callable member of row I.
template <std::size_t I>
SYSV_ABI s32 LogOnly() {
    // Declares no parameters although the guest may pass some. Under the System V convention the
    // caller removes its own stack arguments, so ignoring them is harmless and one signature
    // serves all the rows. The work stays in LogOnlyCall, so that nothing here needs clean-up.
    return LogOnlyCall(I);
}

} // namespace Libraries::GnmDriver
