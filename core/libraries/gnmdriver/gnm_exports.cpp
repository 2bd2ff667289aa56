// The export rows of the Gnm driver libraries and their NIDs.

#include "core/libraries/gnmdriver/gnm_exports.h"

#include <cstring>

#include "core/libraries/gnmdriver/gnm_clock.h"
#include "core/libraries/gnmdriver/gnm_log_only.h"
#include "core/libraries/gnmdriver/gnm_packets.h"
#include "core/libraries/gnmdriver/gnm_shaders.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/loader/symbols_resolver.h"
#include "formats/nid.h"

namespace Libraries::GnmDriver {

namespace {

// Library names as the resolver receives them: each is stored in ExportRow::library and becomes
// the library argument of AddSymbol. Nothing here catches a misspelling; the row would simply be
// registered under the wrong name.
constexpr const char* kDriver = "libSceGnmDriver";
constexpr const char* kDebugModuleReset = "libSceGnmDebugModuleReset";
constexpr const char* kDebugReset = "libSceGnmDebugReset";
constexpr const char* kCompat = "libSceGnmDriverCompat";
constexpr const char* kResourceRegistration = "libSceGnmDriverResourceRegistration";
// Holds a single row, whose function is also listed under kDriver with the same address. The two
// entries differ only in the library name.
constexpr const char* kGetGpuCoreClockFrequency = "libSceGnmGetGpuCoreClockFrequency";
// Both exports of this library also appear under kDriver. They select the same LogOnly
// instantiation in both places, so the log line and the result are the same through either
// library.
constexpr const char* kWaitFreeSubmit = "libSceGnmWaitFreeSubmit";

// Turns a guest-callable function into the integer that ExportRow stores. F is deduced as the
// whole function type, so any parameter list fits. That type is lost in the result, and nothing
// later can check the signature against the way the guest calls it.
template <typename F>
u64 Address(F* function) {
    // A cast from pointer to integer is not allowed in a constant expression, which is why kRows
    // is const and cannot be constexpr.
    return reinterpret_cast<u64>(function);
}

// For functions with a body of their own. Name and address come from one spelling and cannot drift
// apart: GNM_FN(kDriver, sceGnmDingDong) yields the text "sceGnmDingDong" and the address of that
// function. The function must be declared in an included header and must not be overloaded, or F
// cannot be deduced.
#define GNM_FN(library, function) ExportRow{#function, library, Address(&function)}
// For functions that exist only as a row of the log-only table; no function of that name has to be
// declared. The name's text is looked up at compile time and picks the instantiation:
// sceGnmDebuggerGetAddressWatch is row 0 of that table, so its export gets the address of
// LogOnly<0>. A name absent from the table stops the build.
#define GNM_LOG_ONLY(library, function)                                                        \
    ExportRow{#function, library, Address(&LogOnly<LogOnlyIndex(#function)>)}

// RegisterExports hands the rows on in this order, and the header states how many there are, so
// adding or removing one means updating that count. To give a log-only function a real body,
// declare it and switch its row from GNM_LOG_ONLY to GNM_FN; if it is exported by more than one
// library, switch each of its rows, or the libraries will behave differently.
const ExportRow kRows[] = {
    // libSceGnmDriver
    GNM_FN(kDriver, sceGnmAddEqEvent),
    GNM_FN(kDriver, sceGnmAreSubmitsAllowed),
    GNM_FN(kDriver, sceGnmBeginWorkload),
    GNM_FN(kDriver, sceGnmComputeWaitOnAddress),
    GNM_LOG_ONLY(kDriver, sceGnmComputeWaitSemaphore),
    GNM_FN(kDriver, sceGnmCreateWorkloadStream),
    GNM_LOG_ONLY(kDriver, sceGnmDebuggerGetAddressWatch),
    GNM_LOG_ONLY(kDriver, sceGnmDebuggerHaltWavefront),
    GNM_LOG_ONLY(kDriver, sceGnmDebuggerReadGds),
    GNM_LOG_ONLY(kDriver, sceGnmDebuggerReadSqIndirectRegister),
    GNM_LOG_ONLY(kDriver, sceGnmDebuggerResumeWavefront),
    GNM_LOG_ONLY(kDriver, sceGnmDebuggerResumeWavefrontCreation),
    GNM_LOG_ONLY(kDriver, sceGnmDebuggerSetAddressWatch),
    GNM_LOG_ONLY(kDriver, sceGnmDebuggerWriteGds),
    GNM_LOG_ONLY(kDriver, sceGnmDebuggerWriteSqIndirectRegister),
    GNM_LOG_ONLY(kDriver, sceGnmDebugHardwareStatus),
    GNM_FN(kDriver, sceGnmDeleteEqEvent),
    GNM_LOG_ONLY(kDriver, sceGnmDestroyWorkloadStream),
    GNM_FN(kDriver, sceGnmDingDong),
    GNM_FN(kDriver, sceGnmDingDongForWorkload),
    GNM_LOG_ONLY(kDriver, sceGnmDisableMipStatsReport),
    GNM_FN(kDriver, sceGnmDispatchDirect),
    GNM_FN(kDriver, sceGnmDispatchIndirect),
    GNM_FN(kDriver, sceGnmDispatchIndirectOnMec),
    GNM_FN(kDriver, sceGnmDispatchInitDefaultHardwareState),
    GNM_FN(kDriver, sceGnmDrawIndex),
    GNM_FN(kDriver, sceGnmDrawIndexAuto),
    GNM_FN(kDriver, sceGnmDrawIndexIndirect),
    GNM_FN(kDriver, sceGnmDrawIndexIndirectCountMulti),
    GNM_FN(kDriver, sceGnmDrawIndexIndirectMulti),
    GNM_FN(kDriver, sceGnmDrawIndexMultiInstanced),
    GNM_FN(kDriver, sceGnmDrawIndexOffset),
    GNM_FN(kDriver, sceGnmDrawIndirect),
    GNM_FN(kDriver, sceGnmDrawIndirectCountMulti),
    GNM_FN(kDriver, sceGnmDrawIndirectMulti),
    GNM_FN(kDriver, sceGnmDrawInitDefaultHardwareState),
    GNM_FN(kDriver, sceGnmDrawInitDefaultHardwareState175),
    GNM_FN(kDriver, sceGnmDrawInitDefaultHardwareState200),
    GNM_FN(kDriver, sceGnmDrawInitDefaultHardwareState350),
    GNM_FN(kDriver, sceGnmDrawInitToDefaultContextState),
    GNM_FN(kDriver, sceGnmDrawInitToDefaultContextState400),
    GNM_LOG_ONLY(kDriver, sceGnmDrawOpaqueAuto),
    GNM_LOG_ONLY(kDriver, sceGnmDriverCaptureInProgress),
    GNM_LOG_ONLY(kDriver, sceGnmDriverInternalRetrieveGnmInterface),
    GNM_LOG_ONLY(kDriver, sceGnmDriverInternalRetrieveGnmInterfaceForGpuDebugger),
    GNM_LOG_ONLY(kDriver, sceGnmDriverInternalRetrieveGnmInterfaceForGpuException),
    GNM_LOG_ONLY(kDriver, sceGnmDriverInternalRetrieveGnmInterfaceForHDRScopes),
    GNM_LOG_ONLY(kDriver, sceGnmDriverInternalRetrieveGnmInterfaceForReplay),
    GNM_LOG_ONLY(kDriver, sceGnmDriverInternalRetrieveGnmInterfaceForResourceRegistration),
    GNM_LOG_ONLY(kDriver, sceGnmDriverInternalRetrieveGnmInterfaceForValidation),
    GNM_LOG_ONLY(kDriver, sceGnmDriverInternalVirtualQuery),
    GNM_LOG_ONLY(kDriver, sceGnmDriverTraceInProgress),
    GNM_LOG_ONLY(kDriver, sceGnmDriverTriggerCapture),
    GNM_FN(kDriver, sceGnmEndWorkload),
    GNM_LOG_ONLY(kDriver, sceGnmFindResourcesPublic),
    GNM_LOG_ONLY(kDriver, sceGnmFlushGarlic),
    GNM_LOG_ONLY(kDriver, sceGnmGetCoredumpAddress),
    GNM_LOG_ONLY(kDriver, sceGnmGetCoredumpMode),
    GNM_LOG_ONLY(kDriver, sceGnmGetCoredumpProtectionFaultTimestamp),
    GNM_LOG_ONLY(kDriver, sceGnmGetDbgGcHandle),
    GNM_LOG_ONLY(kDriver, sceGnmGetDebugTimestamp),
    GNM_FN(kDriver, sceGnmGetEqEventType),
    GNM_LOG_ONLY(kDriver, sceGnmGetEqTimeStamp),
    GNM_LOG_ONLY(kDriver, sceGnmGetGpuBlockStatus),
    GNM_FN(kDriver, sceGnmGetGpuCoreClockFrequency),
    GNM_LOG_ONLY(kDriver, sceGnmGetGpuInfoStatus),
    GNM_LOG_ONLY(kDriver, sceGnmGetLastWaitedAddress),
    GNM_LOG_ONLY(kDriver, sceGnmGetNumTcaUnits),
    GNM_LOG_ONLY(kDriver, sceGnmGetOffChipTessellationBufferSize),
    GNM_LOG_ONLY(kDriver, sceGnmGetOwnerName),
    GNM_LOG_ONLY(kDriver, sceGnmGetPhysicalCounterFromVirtualized),
    GNM_LOG_ONLY(kDriver, sceGnmGetProtectionFaultTimeStamp),
    GNM_LOG_ONLY(kDriver, sceGnmGetResourceBaseAddressAndSizeInBytes),
    GNM_LOG_ONLY(kDriver, sceGnmGetResourceName),
    GNM_LOG_ONLY(kDriver, sceGnmGetResourceShaderGuid),
    GNM_LOG_ONLY(kDriver, sceGnmGetResourceType),
    GNM_LOG_ONLY(kDriver, sceGnmGetResourceUserData),
    GNM_LOG_ONLY(kDriver, sceGnmGetShaderProgramBaseAddress),
    GNM_LOG_ONLY(kDriver, sceGnmGetShaderStatus),
    GNM_FN(kDriver, sceGnmGetTheTessellationFactorRingBufferBaseAddress),
    GNM_LOG_ONLY(kDriver, sceGnmGpuPaDebugEnter),
    GNM_LOG_ONLY(kDriver, sceGnmGpuPaDebugLeave),
    GNM_FN(kDriver, sceGnmInsertDingDongMarker),
    GNM_FN(kDriver, sceGnmInsertPopMarker),
    GNM_FN(kDriver, sceGnmInsertPushColorMarker),
    GNM_FN(kDriver, sceGnmInsertPushMarker),
    GNM_LOG_ONLY(kDriver, sceGnmInsertSetColorMarker),
    GNM_FN(kDriver, sceGnmInsertSetMarker),
    GNM_LOG_ONLY(kDriver, sceGnmInsertThreadTraceMarker),
    GNM_FN(kDriver, sceGnmInsertWaitFlipDone),
    GNM_LOG_ONLY(kDriver, sceGnmIsCoredumpValid),
    GNM_LOG_ONLY(kDriver, sceGnmIsUserPaEnabled),
    GNM_LOG_ONLY(kDriver, sceGnmLogicalCuIndexToPhysicalCuIndex),
    GNM_FN(kDriver, sceGnmLogicalCuMaskToPhysicalCuMask),
    GNM_LOG_ONLY(kDriver, sceGnmLogicalTcaUnitToPhysical),
    GNM_FN(kDriver, sceGnmMapComputeQueue),
    GNM_FN(kDriver, sceGnmMapComputeQueueWithPriority),
    GNM_LOG_ONLY(kDriver, sceGnmPaDisableFlipCallbacks),
    GNM_LOG_ONLY(kDriver, sceGnmPaEnableFlipCallbacks),
    GNM_LOG_ONLY(kDriver, sceGnmPaHeartbeat),
    GNM_LOG_ONLY(kDriver, sceGnmQueryResourceRegistrationUserMemoryRequirements),
    GNM_LOG_ONLY(kDriver, sceGnmRaiseUserExceptionEvent),
    GNM_LOG_ONLY(kDriver, sceGnmRegisterGdsResource),
    GNM_LOG_ONLY(kDriver, sceGnmRegisterGnmLiveCallbackConfig),
    GNM_LOG_ONLY(kDriver, sceGnmRegisterOwner),
    GNM_LOG_ONLY(kDriver, sceGnmRegisterResource),
    GNM_LOG_ONLY(kDriver, sceGnmRequestFlipAndSubmitDone),
    GNM_LOG_ONLY(kDriver, sceGnmRequestFlipAndSubmitDoneForWorkload),
    GNM_LOG_ONLY(kDriver, sceGnmRequestMipStatsReportAndReset),
    GNM_FN(kDriver, sceGnmResetVgtControl),
    GNM_LOG_ONLY(kDriver, sceGnmSdmaClose),
    GNM_LOG_ONLY(kDriver, sceGnmSdmaConstFill),
    GNM_LOG_ONLY(kDriver, sceGnmSdmaCopyLinear),
    GNM_LOG_ONLY(kDriver, sceGnmSdmaCopyTiled),
    GNM_LOG_ONLY(kDriver, sceGnmSdmaCopyWindow),
    GNM_LOG_ONLY(kDriver, sceGnmSdmaFlush),
    GNM_LOG_ONLY(kDriver, sceGnmSdmaGetMinCmdSize),
    GNM_LOG_ONLY(kDriver, sceGnmSdmaOpen),
    GNM_FN(kDriver, sceGnmSetCsShader),
    GNM_FN(kDriver, sceGnmSetCsShaderWithModifier),
    GNM_FN(kDriver, sceGnmSetEmbeddedPsShader),
    GNM_FN(kDriver, sceGnmSetEmbeddedVsShader),
    GNM_FN(kDriver, sceGnmSetEsShader),
    GNM_LOG_ONLY(kDriver, sceGnmSetGsRingSizes),
    GNM_FN(kDriver, sceGnmSetGsShader),
    GNM_FN(kDriver, sceGnmSetHsShader),
    GNM_FN(kDriver, sceGnmSetLsShader),
    GNM_FN(kDriver, sceGnmSetPsShader),
    GNM_FN(kDriver, sceGnmSetPsShader350),
    GNM_LOG_ONLY(kDriver, sceGnmSetResourceRegistrationUserMemory),
    GNM_LOG_ONLY(kDriver, sceGnmSetResourceUserData),
    GNM_LOG_ONLY(kDriver, sceGnmSetSpiEnableSqCounters),
    GNM_LOG_ONLY(kDriver, sceGnmSetSpiEnableSqCountersForUnitInstance),
    GNM_LOG_ONLY(kDriver, sceGnmSetupMipStatsReport),
    GNM_FN(kDriver, sceGnmSetVgtControl),
    GNM_FN(kDriver, sceGnmSetVsShader),
    GNM_LOG_ONLY(kDriver, sceGnmSetWaveLimitMultiplier),
    GNM_LOG_ONLY(kDriver, sceGnmSetWaveLimitMultipliers),
    GNM_LOG_ONLY(kDriver, sceGnmSpmEndSpm),
    GNM_LOG_ONLY(kDriver, sceGnmSpmInit),
    GNM_LOG_ONLY(kDriver, sceGnmSpmInit2),
    GNM_LOG_ONLY(kDriver, sceGnmSpmSetDelay),
    GNM_LOG_ONLY(kDriver, sceGnmSpmSetMuxRam),
    GNM_LOG_ONLY(kDriver, sceGnmSpmSetMuxRam2),
    GNM_LOG_ONLY(kDriver, sceGnmSpmSetSelectCounter),
    GNM_LOG_ONLY(kDriver, sceGnmSpmSetSpmSelects),
    GNM_LOG_ONLY(kDriver, sceGnmSpmSetSpmSelects2),
    GNM_LOG_ONLY(kDriver, sceGnmSpmStartSpm),
    GNM_LOG_ONLY(kDriver, sceGnmSqttFini),
    GNM_LOG_ONLY(kDriver, sceGnmSqttFinishTrace),
    GNM_LOG_ONLY(kDriver, sceGnmSqttGetBcInfo),
    GNM_LOG_ONLY(kDriver, sceGnmSqttGetGpuClocks),
    GNM_LOG_ONLY(kDriver, sceGnmSqttGetHiWater),
    GNM_LOG_ONLY(kDriver, sceGnmSqttGetStatus),
    GNM_LOG_ONLY(kDriver, sceGnmSqttGetTraceCounter),
    GNM_LOG_ONLY(kDriver, sceGnmSqttGetTraceWptr),
    GNM_LOG_ONLY(kDriver, sceGnmSqttGetWrapCounts),
    GNM_LOG_ONLY(kDriver, sceGnmSqttGetWrapCounts2),
    GNM_LOG_ONLY(kDriver, sceGnmSqttGetWritebackLabels),
    GNM_LOG_ONLY(kDriver, sceGnmSqttInit),
    GNM_LOG_ONLY(kDriver, sceGnmSqttSelectMode),
    GNM_LOG_ONLY(kDriver, sceGnmSqttSelectTarget),
    GNM_LOG_ONLY(kDriver, sceGnmSqttSelectTokens),
    GNM_LOG_ONLY(kDriver, sceGnmSqttSetCuPerfMask),
    GNM_LOG_ONLY(kDriver, sceGnmSqttSetDceEventWrite),
    GNM_LOG_ONLY(kDriver, sceGnmSqttSetHiWater),
    GNM_LOG_ONLY(kDriver, sceGnmSqttSetTraceBuffer2),
    GNM_LOG_ONLY(kDriver, sceGnmSqttSetTraceBuffers),
    GNM_LOG_ONLY(kDriver, sceGnmSqttSetUserData),
    GNM_LOG_ONLY(kDriver, sceGnmSqttSetUserdataTimer),
    GNM_LOG_ONLY(kDriver, sceGnmSqttStartTrace),
    GNM_LOG_ONLY(kDriver, sceGnmSqttStopTrace),
    GNM_LOG_ONLY(kDriver, sceGnmSqttSwitchTraceBuffer),
    GNM_LOG_ONLY(kDriver, sceGnmSqttSwitchTraceBuffer2),
    GNM_LOG_ONLY(kDriver, sceGnmSqttWaitForEvent),
    GNM_FN(kDriver, sceGnmSubmitAndFlipCommandBuffers),
    GNM_FN(kDriver, sceGnmSubmitAndFlipCommandBuffersForWorkload),
    GNM_FN(kDriver, sceGnmSubmitCommandBuffers),
    GNM_FN(kDriver, sceGnmSubmitCommandBuffersForWorkload),
    GNM_FN(kDriver, sceGnmSubmitDone),
    GNM_FN(kDriver, sceGnmUnmapComputeQueue),
    GNM_LOG_ONLY(kDriver, sceGnmUnregisterAllResourcesForOwner),
    GNM_LOG_ONLY(kDriver, sceGnmUnregisterOwnerAndResources),
    GNM_LOG_ONLY(kDriver, sceGnmUnregisterResource),
    GNM_FN(kDriver, sceGnmUpdateGsShader),
    GNM_FN(kDriver, sceGnmUpdateHsShader),
    GNM_FN(kDriver, sceGnmUpdatePsShader),
    GNM_FN(kDriver, sceGnmUpdatePsShader350),
    GNM_FN(kDriver, sceGnmUpdateVsShader),
    GNM_LOG_ONLY(kDriver, sceGnmValidateCommandBuffers),
    GNM_LOG_ONLY(kDriver, sceGnmValidateDisableDiagnostics),
    GNM_LOG_ONLY(kDriver, sceGnmValidateDisableDiagnostics2),
    GNM_LOG_ONLY(kDriver, sceGnmValidateDispatchCommandBuffers),
    GNM_LOG_ONLY(kDriver, sceGnmValidateDrawCommandBuffers),
    GNM_LOG_ONLY(kDriver, sceGnmValidateGetDiagnosticInfo),
    GNM_LOG_ONLY(kDriver, sceGnmValidateGetDiagnostics),
    GNM_LOG_ONLY(kDriver, sceGnmValidateGetVersion),
    GNM_LOG_ONLY(kDriver, sceGnmValidateOnSubmitEnabled),
    GNM_LOG_ONLY(kDriver, sceGnmValidateResetState),
    GNM_LOG_ONLY(kDriver, sceGnmValidationRegisterMemoryCheckCallback),
    GNM_LOG_ONLY(kDriver, sceRazorCaptureCommandBuffersOnlyImmediate),
    GNM_LOG_ONLY(kDriver, sceRazorCaptureCommandBuffersOnlySinceLastFlip),
    GNM_LOG_ONLY(kDriver, sceRazorCaptureImmediate),
    GNM_LOG_ONLY(kDriver, sceRazorCaptureSinceLastFlip),
    GNM_LOG_ONLY(kDriver, sceRazorIsLoaded),
    GNM_LOG_ONLY(kDriver, Func_063D065A2D6359C3),
    GNM_LOG_ONLY(kDriver, Func_0CABACAFB258429D),
    GNM_LOG_ONLY(kDriver, Func_150CF336FC2E99A3),
    GNM_LOG_ONLY(kDriver, Func_17CA687F9EE52D49),
    GNM_LOG_ONLY(kDriver, Func_1870B89F759C6B45),
    GNM_LOG_ONLY(kDriver, Func_26F9029EF68A955E),
    GNM_LOG_ONLY(kDriver, Func_301E3DBBAB092DB0),
    GNM_LOG_ONLY(kDriver, Func_30BAFE172AF17FEF),
    GNM_LOG_ONLY(kDriver, Func_3E6A3E8203D95317),
    GNM_LOG_ONLY(kDriver, Func_40FEEF0C6534C434),
    GNM_LOG_ONLY(kDriver, Func_416B9079DE4CBACE),
    GNM_LOG_ONLY(kDriver, Func_4774D83BB4DDBF9A),
    GNM_LOG_ONLY(kDriver, Func_50678F1CCEEB9A00),
    GNM_LOG_ONLY(kDriver, Func_54A2EC5FA4C62413),
    GNM_LOG_ONLY(kDriver, Func_5A9C52C83138AE6B),
    GNM_LOG_ONLY(kDriver, Func_5D22193A31EA1142),
    GNM_LOG_ONLY(kDriver, Func_725A36DEBB60948D),
    GNM_LOG_ONLY(kDriver, Func_8021A502FA61B9BB),
    GNM_LOG_ONLY(kDriver, Func_9D002FE0FA40F0E6),
    GNM_LOG_ONLY(kDriver, Func_9D297F36A7028B71),
    GNM_LOG_ONLY(kDriver, Func_A2D7EC7A7BCF79B3),
    GNM_LOG_ONLY(kDriver, Func_AA12A3CB8990854A),
    GNM_LOG_ONLY(kDriver, Func_ADC8DDC005020BC6),
    GNM_LOG_ONLY(kDriver, Func_B0A8688B679CB42D),
    GNM_LOG_ONLY(kDriver, Func_B489020B5157A5FF),
    GNM_LOG_ONLY(kDriver, Func_BADE7B4C199140DD),
    GNM_LOG_ONLY(kDriver, Func_D1511B9DCFFB3DD9),
    GNM_LOG_ONLY(kDriver, Func_D53446649B02E58E),
    GNM_LOG_ONLY(kDriver, Func_D8B6E8E28E1EF0A3),
    GNM_LOG_ONLY(kDriver, Func_D93D733A19DD7454),
    GNM_LOG_ONLY(kDriver, Func_DE995443BC2A8317),
    GNM_LOG_ONLY(kDriver, Func_DF6E9528150C23FF),
    GNM_LOG_ONLY(kDriver, Func_ECB4C6BA41FE3350),
    // libSceGnmDebugModuleReset
    GNM_LOG_ONLY(kDebugModuleReset, sceGnmDebugModuleReset),
    // libSceGnmDebugReset
    GNM_LOG_ONLY(kDebugReset, sceGnmDebugReset),
    GNM_LOG_ONLY(kDebugReset, Func_C4C328B7CF3B4171),
    // libSceGnmDriverCompat
    GNM_FN(kCompat, sceGnmDrawInitToDefaultContextStateInternalCommand),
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
    GNM_LOG_ONLY(kWaitFreeSubmit, Func_4774D83BB4DDBF9A),
    GNM_LOG_ONLY(kWaitFreeSubmit, Func_BADE7B4C199140DD),
};

#undef GNM_FN
#undef GNM_LOG_ONLY

// Value 0 to 15 of one hexadecimal digit in either case, or -1 for any other character, the
// terminating NUL included. The range tests rely on the digits and the letters A to F being
// consecutive, as they are in ASCII.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        // For example 'C' gives 67 - 65 + 10 = 12.
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        // 'c' gives 99 - 97 + 10 = 12 too, so the case of the digits does not change the bytes.
        return c - 'a' + 10;
    }
    return -1;
}

// The 8 bytes a "Func_" name spells, most significant first; false for any
// other name.
bool FuncNameBytes(const char* name, u8 bytes[8]) {
    // Length of "Func_" without its NUL, and so the index of the first digit.
    constexpr std::size_t Prefix = 5;
    // Both tests matter. strncmp stops at a NUL, so a name shorter than the prefix fails without
    // being read past its end. The exact length, 5 + 16 = 21, keeps the loop below in bounds, as
    // its last read is index 5 + 2 * 7 + 1 = 20, and it also rejects names with more text after
    // the digits.
    if (std::strncmp(name, "Func_", Prefix) != 0 || std::strlen(name) != Prefix + 16) {
        return false;
    }
    // Each pass turns two digits into one byte. For Func_063D065A2D6359C3 the first pair "06"
    // gives 0 * 16 + 6 = 6, the second pair "3D" gives 3 * 16 + 13 = 61 and the last pair "C3"
    // gives 12 * 16 + 3 = 195.
    for (int i = 0; i < 8; ++i) {
        const int high = HexDigit(name[Prefix + 2 * i]);
        const int low = HexDigit(name[Prefix + 2 * i + 1]);
        // Tested before the two are combined, because -1 would otherwise pass as data: "G0" would
        // give -1 * 16 + 0 = -16, which the cast turns into the ordinary-looking byte 240.
        if (high < 0 || low < 0) {
            // Earlier passes may already have written part of bytes, so a caller must ignore the
            // array after a false result.
            return false;
        }
        // The largest value is 15 * 16 + 15 = 255, so the cast loses nothing.
        bytes[i] = static_cast<u8>(high * 16 + low);
    }
    return true;
}

} // namespace

// The span views the static table itself, so it stays valid for the whole run and the caller frees
// nothing.
std::span<const ExportRow> ExportRows() {
    return kRows;
}

// Tells two kinds of name apart. A name such as sceGnmSubmitDone has its NID worked out from its
// text, while a "Func_" name already spells the NID's bytes, and running its text through nid_of
// would give an unrelated NID. Despite the [12], out is a plain pointer whose size is not checked,
// so the caller must supply room for 12 characters.
void ExportNid(const char* name, char out[12]) {
    u8 bytes[8]{};
    // A malformed "Func_" name, with 15 digits or a letter G for instance, also takes this branch
    // and gets the NID of its text. No error is raised, so check the digits by eye when adding
    // such a row.
    if (!FuncNameBytes(name, bytes)) {
        // The length leaves out the NUL, so only the visible characters are passed as the name.
        tundra::nid::nid_of(name, std::strlen(name), out);
        return;
    }
    // Eight bytes are 64 bits. At 6 bits a character that makes 10 full characters and an eleventh
    // for the last 4 bits; the NUL then fills the twelfth place in out.
    tundra::nid::nid_encode(bytes, out);
}

// Walks the table once and works out each NID on the way, since the rows store only names.
// resolver is used without a null test, so it must point to a live object. A second call would
// hand over all the rows again.
void RegisterExports(Core::Loader::SymbolsResolver* resolver) {
    for (const ExportRow& row : kRows) {
        // Exists for one pass of the loop only, so its address must not be kept beyond that.
        // row.name and row.library point to string literals and last for the whole run.
        char nid[12];
        ExportNid(row.name, nid);
        // Library and module are separate arguments: a kCompat row goes in with library
        // "libSceGnmDriverCompat" but module "libSceGnmDriver". The readable name travels along as
        // the last argument, beside the NID derived from it.
        resolver->AddSymbol(nid, row.library, "libSceGnmDriver",
                            Core::Loader::SymbolType::Function, row.address, row.name);
    }
}

} // namespace Libraries::GnmDriver
