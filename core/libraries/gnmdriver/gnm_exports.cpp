// The export rows of the Gnm driver libraries and their NIDs.

#include "core/libraries/gnmdriver/gnm_exports.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "common/host_hooks.h"
#include "core/libraries/gnmdriver/gnm_clock.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/loader/symbols_resolver.h"
#include "launcher/nid.h"

namespace Libraries::GnmDriver {

namespace {

constexpr const char* kDriver = "libSceGnmDriver";
constexpr const char* kDebugModuleReset = "libSceGnmDebugModuleReset";
constexpr const char* kDebugReset = "libSceGnmDebugReset";
constexpr const char* kCompat = "libSceGnmDriverCompat";
constexpr const char* kResourceRegistration = "libSceGnmDriverResourceRegistration";
constexpr const char* kGetGpuCoreClockFrequency = "libSceGnmGetGpuCoreClockFrequency";
constexpr const char* kWaitFreeSubmit = "libSceGnmWaitFreeSubmit";

template <typename F>
u64 Address(F* function) {
    return reinterpret_cast<u64>(function);
}

// A function name as a template argument, so that every placeholder is a
// function of its own.
template <std::size_t N>
struct FixedName {
    char text[N]{};
    constexpr FixedName(const char (&name)[N]) {
        std::copy_n(name, N, text);
    }
};

[[gnu::noinline]] void NotBuiltFatal(const char* name) {
    Common::Host::Fatal(fmt::format("{} is not built yet", name).c_str());
}

// Stands for an entry point that is not built yet: calling it is fatal.
template <FixedName Name>
SYSV_ABI void NotBuilt() {
    NotBuiltFatal(Name.text);
}

#define GNM_FN(library, function) ExportRow{#function, library, Address(&function)}
#define GNM_PENDING(library, function) ExportRow{#function, library, Address(&NotBuilt<#function>)}

const ExportRow kRows[] = {
    // libSceGnmDriver
    GNM_PENDING(kDriver, sceGnmAddEqEvent),
    GNM_PENDING(kDriver, sceGnmAreSubmitsAllowed),
    GNM_PENDING(kDriver, sceGnmBeginWorkload),
    GNM_PENDING(kDriver, sceGnmComputeWaitOnAddress),
    GNM_PENDING(kDriver, sceGnmComputeWaitSemaphore),
    GNM_PENDING(kDriver, sceGnmCreateWorkloadStream),
    GNM_PENDING(kDriver, sceGnmDebuggerGetAddressWatch),
    GNM_PENDING(kDriver, sceGnmDebuggerHaltWavefront),
    GNM_PENDING(kDriver, sceGnmDebuggerReadGds),
    GNM_PENDING(kDriver, sceGnmDebuggerReadSqIndirectRegister),
    GNM_PENDING(kDriver, sceGnmDebuggerResumeWavefront),
    GNM_PENDING(kDriver, sceGnmDebuggerResumeWavefrontCreation),
    GNM_PENDING(kDriver, sceGnmDebuggerSetAddressWatch),
    GNM_PENDING(kDriver, sceGnmDebuggerWriteGds),
    GNM_PENDING(kDriver, sceGnmDebuggerWriteSqIndirectRegister),
    GNM_PENDING(kDriver, sceGnmDebugHardwareStatus),
    GNM_PENDING(kDriver, sceGnmDeleteEqEvent),
    GNM_PENDING(kDriver, sceGnmDestroyWorkloadStream),
    GNM_PENDING(kDriver, sceGnmDingDong),
    GNM_PENDING(kDriver, sceGnmDingDongForWorkload),
    GNM_PENDING(kDriver, sceGnmDisableMipStatsReport),
    GNM_PENDING(kDriver, sceGnmDispatchDirect),
    GNM_PENDING(kDriver, sceGnmDispatchIndirect),
    GNM_PENDING(kDriver, sceGnmDispatchIndirectOnMec),
    GNM_PENDING(kDriver, sceGnmDispatchInitDefaultHardwareState),
    GNM_PENDING(kDriver, sceGnmDrawIndex),
    GNM_PENDING(kDriver, sceGnmDrawIndexAuto),
    GNM_PENDING(kDriver, sceGnmDrawIndexIndirect),
    GNM_PENDING(kDriver, sceGnmDrawIndexIndirectCountMulti),
    GNM_PENDING(kDriver, sceGnmDrawIndexIndirectMulti),
    GNM_PENDING(kDriver, sceGnmDrawIndexMultiInstanced),
    GNM_PENDING(kDriver, sceGnmDrawIndexOffset),
    GNM_PENDING(kDriver, sceGnmDrawIndirect),
    GNM_PENDING(kDriver, sceGnmDrawIndirectCountMulti),
    GNM_PENDING(kDriver, sceGnmDrawIndirectMulti),
    GNM_PENDING(kDriver, sceGnmDrawInitDefaultHardwareState),
    GNM_PENDING(kDriver, sceGnmDrawInitDefaultHardwareState175),
    GNM_PENDING(kDriver, sceGnmDrawInitDefaultHardwareState200),
    GNM_PENDING(kDriver, sceGnmDrawInitDefaultHardwareState350),
    GNM_PENDING(kDriver, sceGnmDrawInitToDefaultContextState),
    GNM_PENDING(kDriver, sceGnmDrawInitToDefaultContextState400),
    GNM_PENDING(kDriver, sceGnmDrawOpaqueAuto),
    GNM_PENDING(kDriver, sceGnmDriverCaptureInProgress),
    GNM_PENDING(kDriver, sceGnmDriverInternalRetrieveGnmInterface),
    GNM_PENDING(kDriver, sceGnmDriverInternalRetrieveGnmInterfaceForGpuDebugger),
    GNM_PENDING(kDriver, sceGnmDriverInternalRetrieveGnmInterfaceForGpuException),
    GNM_PENDING(kDriver, sceGnmDriverInternalRetrieveGnmInterfaceForHDRScopes),
    GNM_PENDING(kDriver, sceGnmDriverInternalRetrieveGnmInterfaceForReplay),
    GNM_PENDING(kDriver, sceGnmDriverInternalRetrieveGnmInterfaceForResourceRegistration),
    GNM_PENDING(kDriver, sceGnmDriverInternalRetrieveGnmInterfaceForValidation),
    GNM_PENDING(kDriver, sceGnmDriverInternalVirtualQuery),
    GNM_PENDING(kDriver, sceGnmDriverTraceInProgress),
    GNM_PENDING(kDriver, sceGnmDriverTriggerCapture),
    GNM_PENDING(kDriver, sceGnmEndWorkload),
    GNM_PENDING(kDriver, sceGnmFindResourcesPublic),
    GNM_PENDING(kDriver, sceGnmFlushGarlic),
    GNM_PENDING(kDriver, sceGnmGetCoredumpAddress),
    GNM_PENDING(kDriver, sceGnmGetCoredumpMode),
    GNM_PENDING(kDriver, sceGnmGetCoredumpProtectionFaultTimestamp),
    GNM_PENDING(kDriver, sceGnmGetDbgGcHandle),
    GNM_PENDING(kDriver, sceGnmGetDebugTimestamp),
    GNM_PENDING(kDriver, sceGnmGetEqEventType),
    GNM_PENDING(kDriver, sceGnmGetEqTimeStamp),
    GNM_PENDING(kDriver, sceGnmGetGpuBlockStatus),
    GNM_FN(kDriver, sceGnmGetGpuCoreClockFrequency),
    GNM_PENDING(kDriver, sceGnmGetGpuInfoStatus),
    GNM_PENDING(kDriver, sceGnmGetLastWaitedAddress),
    GNM_PENDING(kDriver, sceGnmGetNumTcaUnits),
    GNM_PENDING(kDriver, sceGnmGetOffChipTessellationBufferSize),
    GNM_PENDING(kDriver, sceGnmGetOwnerName),
    GNM_PENDING(kDriver, sceGnmGetPhysicalCounterFromVirtualized),
    GNM_PENDING(kDriver, sceGnmGetProtectionFaultTimeStamp),
    GNM_PENDING(kDriver, sceGnmGetResourceBaseAddressAndSizeInBytes),
    GNM_PENDING(kDriver, sceGnmGetResourceName),
    GNM_PENDING(kDriver, sceGnmGetResourceShaderGuid),
    GNM_PENDING(kDriver, sceGnmGetResourceType),
    GNM_PENDING(kDriver, sceGnmGetResourceUserData),
    GNM_PENDING(kDriver, sceGnmGetShaderProgramBaseAddress),
    GNM_PENDING(kDriver, sceGnmGetShaderStatus),
    GNM_PENDING(kDriver, sceGnmGetTheTessellationFactorRingBufferBaseAddress),
    GNM_PENDING(kDriver, sceGnmGpuPaDebugEnter),
    GNM_PENDING(kDriver, sceGnmGpuPaDebugLeave),
    GNM_PENDING(kDriver, sceGnmInsertDingDongMarker),
    GNM_PENDING(kDriver, sceGnmInsertPopMarker),
    GNM_PENDING(kDriver, sceGnmInsertPushColorMarker),
    GNM_PENDING(kDriver, sceGnmInsertPushMarker),
    GNM_PENDING(kDriver, sceGnmInsertSetColorMarker),
    GNM_PENDING(kDriver, sceGnmInsertSetMarker),
    GNM_PENDING(kDriver, sceGnmInsertThreadTraceMarker),
    GNM_PENDING(kDriver, sceGnmInsertWaitFlipDone),
    GNM_PENDING(kDriver, sceGnmIsCoredumpValid),
    GNM_PENDING(kDriver, sceGnmIsUserPaEnabled),
    GNM_PENDING(kDriver, sceGnmLogicalCuIndexToPhysicalCuIndex),
    GNM_PENDING(kDriver, sceGnmLogicalCuMaskToPhysicalCuMask),
    GNM_PENDING(kDriver, sceGnmLogicalTcaUnitToPhysical),
    GNM_PENDING(kDriver, sceGnmMapComputeQueue),
    GNM_PENDING(kDriver, sceGnmMapComputeQueueWithPriority),
    GNM_PENDING(kDriver, sceGnmPaDisableFlipCallbacks),
    GNM_PENDING(kDriver, sceGnmPaEnableFlipCallbacks),
    GNM_PENDING(kDriver, sceGnmPaHeartbeat),
    GNM_PENDING(kDriver, sceGnmQueryResourceRegistrationUserMemoryRequirements),
    GNM_PENDING(kDriver, sceGnmRaiseUserExceptionEvent),
    GNM_PENDING(kDriver, sceGnmRegisterGdsResource),
    GNM_PENDING(kDriver, sceGnmRegisterGnmLiveCallbackConfig),
    GNM_PENDING(kDriver, sceGnmRegisterOwner),
    GNM_PENDING(kDriver, sceGnmRegisterResource),
    GNM_PENDING(kDriver, sceGnmRequestFlipAndSubmitDone),
    GNM_PENDING(kDriver, sceGnmRequestFlipAndSubmitDoneForWorkload),
    GNM_PENDING(kDriver, sceGnmRequestMipStatsReportAndReset),
    GNM_PENDING(kDriver, sceGnmResetVgtControl),
    GNM_PENDING(kDriver, sceGnmSdmaClose),
    GNM_PENDING(kDriver, sceGnmSdmaConstFill),
    GNM_PENDING(kDriver, sceGnmSdmaCopyLinear),
    GNM_PENDING(kDriver, sceGnmSdmaCopyTiled),
    GNM_PENDING(kDriver, sceGnmSdmaCopyWindow),
    GNM_PENDING(kDriver, sceGnmSdmaFlush),
    GNM_PENDING(kDriver, sceGnmSdmaGetMinCmdSize),
    GNM_PENDING(kDriver, sceGnmSdmaOpen),
    GNM_PENDING(kDriver, sceGnmSetCsShader),
    GNM_PENDING(kDriver, sceGnmSetCsShaderWithModifier),
    GNM_PENDING(kDriver, sceGnmSetEmbeddedPsShader),
    GNM_PENDING(kDriver, sceGnmSetEmbeddedVsShader),
    GNM_PENDING(kDriver, sceGnmSetEsShader),
    GNM_PENDING(kDriver, sceGnmSetGsRingSizes),
    GNM_PENDING(kDriver, sceGnmSetGsShader),
    GNM_PENDING(kDriver, sceGnmSetHsShader),
    GNM_PENDING(kDriver, sceGnmSetLsShader),
    GNM_PENDING(kDriver, sceGnmSetPsShader),
    GNM_PENDING(kDriver, sceGnmSetPsShader350),
    GNM_PENDING(kDriver, sceGnmSetResourceRegistrationUserMemory),
    GNM_PENDING(kDriver, sceGnmSetResourceUserData),
    GNM_PENDING(kDriver, sceGnmSetSpiEnableSqCounters),
    GNM_PENDING(kDriver, sceGnmSetSpiEnableSqCountersForUnitInstance),
    GNM_PENDING(kDriver, sceGnmSetupMipStatsReport),
    GNM_PENDING(kDriver, sceGnmSetVgtControl),
    GNM_PENDING(kDriver, sceGnmSetVsShader),
    GNM_PENDING(kDriver, sceGnmSetWaveLimitMultiplier),
    GNM_PENDING(kDriver, sceGnmSetWaveLimitMultipliers),
    GNM_PENDING(kDriver, sceGnmSpmEndSpm),
    GNM_PENDING(kDriver, sceGnmSpmInit),
    GNM_PENDING(kDriver, sceGnmSpmInit2),
    GNM_PENDING(kDriver, sceGnmSpmSetDelay),
    GNM_PENDING(kDriver, sceGnmSpmSetMuxRam),
    GNM_PENDING(kDriver, sceGnmSpmSetMuxRam2),
    GNM_PENDING(kDriver, sceGnmSpmSetSelectCounter),
    GNM_PENDING(kDriver, sceGnmSpmSetSpmSelects),
    GNM_PENDING(kDriver, sceGnmSpmSetSpmSelects2),
    GNM_PENDING(kDriver, sceGnmSpmStartSpm),
    GNM_PENDING(kDriver, sceGnmSqttFini),
    GNM_PENDING(kDriver, sceGnmSqttFinishTrace),
    GNM_PENDING(kDriver, sceGnmSqttGetBcInfo),
    GNM_PENDING(kDriver, sceGnmSqttGetGpuClocks),
    GNM_PENDING(kDriver, sceGnmSqttGetHiWater),
    GNM_PENDING(kDriver, sceGnmSqttGetStatus),
    GNM_PENDING(kDriver, sceGnmSqttGetTraceCounter),
    GNM_PENDING(kDriver, sceGnmSqttGetTraceWptr),
    GNM_PENDING(kDriver, sceGnmSqttGetWrapCounts),
    GNM_PENDING(kDriver, sceGnmSqttGetWrapCounts2),
    GNM_PENDING(kDriver, sceGnmSqttGetWritebackLabels),
    GNM_PENDING(kDriver, sceGnmSqttInit),
    GNM_PENDING(kDriver, sceGnmSqttSelectMode),
    GNM_PENDING(kDriver, sceGnmSqttSelectTarget),
    GNM_PENDING(kDriver, sceGnmSqttSelectTokens),
    GNM_PENDING(kDriver, sceGnmSqttSetCuPerfMask),
    GNM_PENDING(kDriver, sceGnmSqttSetDceEventWrite),
    GNM_PENDING(kDriver, sceGnmSqttSetHiWater),
    GNM_PENDING(kDriver, sceGnmSqttSetTraceBuffer2),
    GNM_PENDING(kDriver, sceGnmSqttSetTraceBuffers),
    GNM_PENDING(kDriver, sceGnmSqttSetUserData),
    GNM_PENDING(kDriver, sceGnmSqttSetUserdataTimer),
    GNM_PENDING(kDriver, sceGnmSqttStartTrace),
    GNM_PENDING(kDriver, sceGnmSqttStopTrace),
    GNM_PENDING(kDriver, sceGnmSqttSwitchTraceBuffer),
    GNM_PENDING(kDriver, sceGnmSqttSwitchTraceBuffer2),
    GNM_PENDING(kDriver, sceGnmSqttWaitForEvent),
    GNM_PENDING(kDriver, sceGnmSubmitAndFlipCommandBuffers),
    GNM_PENDING(kDriver, sceGnmSubmitAndFlipCommandBuffersForWorkload),
    GNM_PENDING(kDriver, sceGnmSubmitCommandBuffers),
    GNM_PENDING(kDriver, sceGnmSubmitCommandBuffersForWorkload),
    GNM_PENDING(kDriver, sceGnmSubmitDone),
    GNM_PENDING(kDriver, sceGnmUnmapComputeQueue),
    GNM_PENDING(kDriver, sceGnmUnregisterAllResourcesForOwner),
    GNM_PENDING(kDriver, sceGnmUnregisterOwnerAndResources),
    GNM_PENDING(kDriver, sceGnmUnregisterResource),
    GNM_PENDING(kDriver, sceGnmUpdateGsShader),
    GNM_PENDING(kDriver, sceGnmUpdateHsShader),
    GNM_PENDING(kDriver, sceGnmUpdatePsShader),
    GNM_PENDING(kDriver, sceGnmUpdatePsShader350),
    GNM_PENDING(kDriver, sceGnmUpdateVsShader),
    GNM_PENDING(kDriver, sceGnmValidateCommandBuffers),
    GNM_PENDING(kDriver, sceGnmValidateDisableDiagnostics),
    GNM_PENDING(kDriver, sceGnmValidateDisableDiagnostics2),
    GNM_PENDING(kDriver, sceGnmValidateDispatchCommandBuffers),
    GNM_PENDING(kDriver, sceGnmValidateDrawCommandBuffers),
    GNM_PENDING(kDriver, sceGnmValidateGetDiagnosticInfo),
    GNM_PENDING(kDriver, sceGnmValidateGetDiagnostics),
    GNM_PENDING(kDriver, sceGnmValidateGetVersion),
    GNM_PENDING(kDriver, sceGnmValidateOnSubmitEnabled),
    GNM_PENDING(kDriver, sceGnmValidateResetState),
    GNM_PENDING(kDriver, sceGnmValidationRegisterMemoryCheckCallback),
    GNM_PENDING(kDriver, sceRazorCaptureCommandBuffersOnlyImmediate),
    GNM_PENDING(kDriver, sceRazorCaptureCommandBuffersOnlySinceLastFlip),
    GNM_PENDING(kDriver, sceRazorCaptureImmediate),
    GNM_PENDING(kDriver, sceRazorCaptureSinceLastFlip),
    GNM_PENDING(kDriver, sceRazorIsLoaded),
    GNM_PENDING(kDriver, Func_063D065A2D6359C3),
    GNM_PENDING(kDriver, Func_0CABACAFB258429D),
    GNM_PENDING(kDriver, Func_150CF336FC2E99A3),
    GNM_PENDING(kDriver, Func_17CA687F9EE52D49),
    GNM_PENDING(kDriver, Func_1870B89F759C6B45),
    GNM_PENDING(kDriver, Func_26F9029EF68A955E),
    GNM_PENDING(kDriver, Func_301E3DBBAB092DB0),
    GNM_PENDING(kDriver, Func_30BAFE172AF17FEF),
    GNM_PENDING(kDriver, Func_3E6A3E8203D95317),
    GNM_PENDING(kDriver, Func_40FEEF0C6534C434),
    GNM_PENDING(kDriver, Func_416B9079DE4CBACE),
    GNM_PENDING(kDriver, Func_4774D83BB4DDBF9A),
    GNM_PENDING(kDriver, Func_50678F1CCEEB9A00),
    GNM_PENDING(kDriver, Func_54A2EC5FA4C62413),
    GNM_PENDING(kDriver, Func_5A9C52C83138AE6B),
    GNM_PENDING(kDriver, Func_5D22193A31EA1142),
    GNM_PENDING(kDriver, Func_725A36DEBB60948D),
    GNM_PENDING(kDriver, Func_8021A502FA61B9BB),
    GNM_PENDING(kDriver, Func_9D002FE0FA40F0E6),
    GNM_PENDING(kDriver, Func_9D297F36A7028B71),
    GNM_PENDING(kDriver, Func_A2D7EC7A7BCF79B3),
    GNM_PENDING(kDriver, Func_AA12A3CB8990854A),
    GNM_PENDING(kDriver, Func_ADC8DDC005020BC6),
    GNM_PENDING(kDriver, Func_B0A8688B679CB42D),
    GNM_PENDING(kDriver, Func_B489020B5157A5FF),
    GNM_PENDING(kDriver, Func_BADE7B4C199140DD),
    GNM_PENDING(kDriver, Func_D1511B9DCFFB3DD9),
    GNM_PENDING(kDriver, Func_D53446649B02E58E),
    GNM_PENDING(kDriver, Func_D8B6E8E28E1EF0A3),
    GNM_PENDING(kDriver, Func_D93D733A19DD7454),
    GNM_PENDING(kDriver, Func_DE995443BC2A8317),
    GNM_PENDING(kDriver, Func_DF6E9528150C23FF),
    GNM_PENDING(kDriver, Func_ECB4C6BA41FE3350),
    // libSceGnmDebugModuleReset
    GNM_PENDING(kDebugModuleReset, sceGnmDebugModuleReset),
    // libSceGnmDebugReset
    GNM_PENDING(kDebugReset, sceGnmDebugReset),
    GNM_PENDING(kDebugReset, Func_C4C328B7CF3B4171),
    // libSceGnmDriverCompat
    GNM_PENDING(kCompat, sceGnmDrawInitToDefaultContextStateInternalCommand),
    GNM_FN(kCompat, sceGnmDrawInitToDefaultContextStateInternalSize),
    // libSceGnmDriverResourceRegistration
    GNM_FN(kResourceRegistration, sceGnmFindResources),
    GNM_FN(kResourceRegistration, sceGnmGetResourceRegistrationBuffers),
    GNM_FN(kResourceRegistration, sceGnmRegisterOwnerForSystem),
    GNM_FN(kResourceRegistration, Func_1C43886B16EE5530),
    GNM_FN(kResourceRegistration, Func_81037019ECCD0E01),
    GNM_FN(kResourceRegistration, Func_BFB41C057478F0BF),
    GNM_FN(kResourceRegistration, Func_E51D44DB8151238C),
    GNM_FN(kResourceRegistration, Func_F916890425496553),
    // libSceGnmGetGpuCoreClockFrequency
    GNM_FN(kGetGpuCoreClockFrequency, sceGnmGetGpuCoreClockFrequency),
    // libSceGnmWaitFreeSubmit
    GNM_PENDING(kWaitFreeSubmit, Func_4774D83BB4DDBF9A),
    GNM_PENDING(kWaitFreeSubmit, Func_BADE7B4C199140DD),
};

#undef GNM_FN
#undef GNM_PENDING

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The 8 bytes a "Func_" name spells, most significant first; false for any
// other name.
bool FuncNameBytes(const char* name, u8 bytes[8]) {
    constexpr std::size_t Prefix = 5;
    if (std::strncmp(name, "Func_", Prefix) != 0 || std::strlen(name) != Prefix + 16) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        const int high = HexDigit(name[Prefix + 2 * i]);
        const int low = HexDigit(name[Prefix + 2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes[i] = static_cast<u8>(high * 16 + low);
    }
    return true;
}

} // namespace

std::span<const ExportRow> ExportRows() {
    return kRows;
}

void ExportNid(const char* name, char out[12]) {
    u8 bytes[8]{};
    if (!FuncNameBytes(name, bytes)) {
        tundra::nid::nid_of(name, std::strlen(name), out);
        return;
    }
    tundra::nid::nid_encode(bytes, out);
}

void RegisterExports(Core::Loader::SymbolsResolver* resolver) {
    for (const ExportRow& row : kRows) {
        char nid[12];
        ExportNid(row.name, nid);
        resolver->AddSymbol(nid, row.library, "libSceGnmDriver",
                            Core::Loader::SymbolType::Function, row.address, row.name);
    }
}

} // namespace Libraries::GnmDriver
