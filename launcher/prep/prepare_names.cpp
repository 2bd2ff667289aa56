// NIDs: the platform's short hash of a symbol name, and the fixed table of
// readable names that fills the second column of import-names.tsv.
#include "launcher/prep/prepare.h"

#include <string_view>
#include <unordered_map>

#include "formats/nid.h"

namespace tundra::prep {
namespace {

// Turns platform symbol names into NIDs and finds the readable name behind a NID. A hash cannot be
// run backwards, so the way back is a lookup: the list below is hashed on first use by the same
// nid() that callers use, and later lookups share the resulting map. An import name is cut at its
// first '#', the part before it is the key, and the text builder writes what was found next to the
// full import name. A NID that no listed name produces gives an empty second column, not an error.
constexpr std::string_view kNames[] = {
    "Need_sceLibc", "Need_sceLibcInternal", "_FLog", "_FSin", "_Log", "_Sin", "_Stdout", "_Stod", "_Stoul",
    "_Unwind_Resume", "_ZSt11_Xbad_allocv", "_ZSt13_Syserror_mapi", "_ZSt14_Xlength_errorPKc",
    "_ZSt14_Xout_of_rangePKc", "_ZSt9terminatev", "_ZTIi", "_ZTVN10__cxxabiv117__class_type_infoE",
    "_ZTVN10__cxxabiv120__si_class_type_infoE", "__Ux86_64_setcontext", "__cxa_allocate_exception",
    "__cxa_atexit", "__cxa_begin_catch", "__cxa_call_unexpected", "__cxa_end_catch", "__cxa_finalize",
    "__cxa_guard_acquire", "__cxa_guard_release", "__cxa_pure_virtual", "__cxa_rethrow", "__cxa_throw",
    "__elf_phdr_match_addr", "__error", "__gxx_personality_v0", "__progname", "__pthread_cxa_finalize",
    "__stack_chk_fail", "__stack_chk_guard", "__tls_get_addr", "_exit", "_init_env", "_is_signal_return",
    "_read", "_sceKernelRtldSetApplicationHeapAPI", "_sigprocmask", "_write", "acosf", "asinf", "atan2",
    "atan2f", "atexit", "catchReturnFromMain", "clock_gettime", "difftime", "exit", "exp2", "exp2f", "expf",
    "fclose", "fflush", "fmodf", "fopen", "fprintf", "fputc", "fread", "free", "fstat", "fwrite",
    "getpagesize", "getpid", "getrusage", "gettimeofday", "gmtime", "gmtime_s", "localtime", "malloc",
    "memcmp", "memcpy", "memmove", "memset", "mktime", "mmap", "msync", "munmap", "nanosleep", "pow", "powf",
    "printf", "qsort", "sceAudioOutClose", "sceAudioOutInit", "sceAudioOutOpen", "sceAudioOutOutput",
    "sceAvPlayerAddSource", "sceAvPlayerClose", "sceAvPlayerEnableStream", "sceAvPlayerGetStreamInfo",
    "sceAvPlayerGetVideoDataEx", "sceAvPlayerInit", "sceAvPlayerIsActive", "sceAvPlayerSetLooping",
    "sceAvPlayerStart", "sceAvPlayerStop", "sceAvPlayerStreamCount", "sceCommonDialogInitialize",
    "sceDiscMapIsRequestOnHDD", "sceErrorDialogClose", "sceErrorDialogInitialize", "sceErrorDialogOpen",
    "sceErrorDialogTerminate", "sceErrorDialogUpdateStatus", "sceFiosDeleteSync", "sceFiosFHCloseSync",
    "sceFiosFHOpenWithModeSync", "sceFiosFHReadSync", "sceFiosFHSeek", "sceFiosFHWriteSync",
    "sceFiosIsValidHandle", "sceFiosRenameSync", "sceGnmAddEqEvent", "sceGnmAreSubmitsAllowed",
    "sceGnmDebugHardwareStatus", "sceGnmDeleteEqEvent", "sceGnmDingDong", "sceGnmDisableMipStatsReport",
    "sceGnmDispatchInitDefaultHardwareState", "sceGnmDrawInitDefaultHardwareState200",
    "sceGnmDriverCaptureInProgress", "sceGnmDriverTriggerCapture", "sceGnmFlushGarlic", "sceGnmGetEqEventType",
    "sceGnmGetEqTimeStamp", "sceGnmGetTheTessellationFactorRingBufferBaseAddress", "sceGnmInsertPopMarker",
    "sceGnmInsertPushColorMarker", "sceGnmInsertPushMarker", "sceGnmInsertSetColorMarker",
    "sceGnmInsertSetMarker", "sceGnmInsertWaitFlipDone", "sceGnmIsUserPaEnabled",
    "sceGnmLogicalCuIndexToPhysicalCuIndex", "sceGnmLogicalCuMaskToPhysicalCuMask", "sceGnmMapComputeQueue",
    "sceGnmMapComputeQueueWithPriority", "sceGnmRequestFlipAndSubmitDone",
    "sceGnmRequestMipStatsReportAndReset", "sceGnmSetCsShader", "sceGnmSetEsShader", "sceGnmSetGsRingSizes",
    "sceGnmSetGsShader", "sceGnmSetHsShader", "sceGnmSetLsShader", "sceGnmSetPsShader", "sceGnmSetVsShader",
    "sceGnmSetupMipStatsReport", "sceGnmSubmitAndFlipCommandBuffers", "sceGnmSubmitCommandBuffers",
    "sceGnmSubmitDone", "sceGnmUnmapComputeQueue", "sceGnmUpdateGsShader", "sceGnmUpdateHsShader",
    "sceGnmUpdatePsShader", "sceGnmUpdateVsShader", "sceGnmValidateCommandBuffers", "sceHttpInit",
    "sceHttpTerm", "sceImeDialogGetResult", "sceImeDialogGetStatus", "sceImeDialogInit", "sceImeDialogTerm",
    "sceInvitationDialogGetResult", "sceInvitationDialogInitialize", "sceInvitationDialogOpen",
    "sceInvitationDialogTerminate", "sceInvitationDialogUpdateStatus", "sceKernelAllocateDirectMemory",
    "sceKernelClockGettime", "sceKernelClose", "sceKernelCreateEqueue", "sceKernelCreateEventFlag",
    "sceKernelDebugRaiseException", "sceKernelDebugRaiseExceptionOnReleaseMode", "sceKernelDeleteEqueue",
    "sceKernelDeleteEventFlag", "sceKernelFstat", "sceKernelFsync", "sceKernelFtruncate",
    "sceKernelGetDirectMemorySize", "sceKernelGetModuleInfoFromAddr", "sceKernelGetProcParam",
    "sceKernelGetProcessTime", "sceKernelGetTscFrequency", "sceKernelGetdirentries", "sceKernelGettimeofday",
    "sceKernelGettimezone", "sceKernelLseek", "sceKernelMapDirectMemory", "sceKernelMapFlexibleMemory",
    "sceKernelMapNamedFlexibleMemory", "sceKernelMkdir", "sceKernelMlock", "sceKernelMunmap", "sceKernelOpen",
    "sceKernelPread", "sceKernelPrintBacktraceWithModuleInfo", "sceKernelPwrite", "sceKernelRead",
    "sceKernelReadTsc", "sceKernelReleaseDirectMemory", "sceKernelRename", "sceKernelRmdir",
    "sceKernelSetEventFlag", "sceKernelStat", "sceKernelTruncate", "sceKernelUnlink", "sceKernelUsleep",
    "sceKernelWaitEqueue", "sceKernelWaitEventFlag", "sceKernelWrite", "sceMouseInit", "sceMsgDialogClose",
    "sceMsgDialogGetResult", "sceMsgDialogInitialize", "sceMsgDialogOpen", "sceMsgDialogTerminate",
    "sceMsgDialogUpdateStatus", "sceNetBind", "sceNetCtlGetInfo", "sceNetCtlGetNatInfo", "sceNetCtlGetState",
    "sceNetCtlInit", "sceNetCtlTerm", "sceNetErrnoLoc", "sceNetHtons", "sceNetInetPton", "sceNetInit",
    "sceNetPoolCreate", "sceNetPoolDestroy", "sceNetRecvfrom", "sceNetSendto", "sceNetSetsockopt",
    "sceNetShutdown", "sceNetSocket", "sceNetSocketAbort", "sceNetSocketClose", "sceNetTerm",
    "sceNpAbortRequest", "sceNpCheckCallback", "sceNpCheckNpAvailability", "sceNpCmpNpId",
    "sceNpCreateAsyncRequest", "sceNpCreateRequest", "sceNpDeleteRequest", "sceNpGetAccountCountry",
    "sceNpGetAccountLanguage", "sceNpGetNpId", "sceNpGetOnlineId", "sceNpGetState",
    "sceNpMatching2AbortContextStart", "sceNpMatching2ContextStart", "sceNpMatching2ContextStop",
    "sceNpMatching2CreateContext", "sceNpMatching2CreateJoinRoom", "sceNpMatching2DestroyContext",
    "sceNpMatching2GetServerId", "sceNpMatching2GetWorldInfoList", "sceNpMatching2Initialize",
    "sceNpMatching2JoinRoom", "sceNpMatching2KickoutRoomMember", "sceNpMatching2LeaveRoom",
    "sceNpMatching2RegisterContextCallback", "sceNpMatching2RegisterRoomEventCallback",
    "sceNpMatching2SearchRoom", "sceNpMatching2SetRoomDataExternal", "sceNpMatching2SignalingGetPingInfo",
    "sceNpMatching2Terminate", "sceNpPollAsync", "sceNpProfileDialogInitialize", "sceNpProfileDialogOpen",
    "sceNpProfileDialogTerminate", "sceNpProfileDialogUpdateStatus", "sceNpRegisterStateCallback",
    "sceNpScoreAbortRequest", "sceNpScoreCreateNpTitleCtx", "sceNpScoreCreateRequest",
    "sceNpScoreDeleteNpTitleCtx", "sceNpScoreDeleteRequest", "sceNpScoreGetFriendsRankingAsync",
    "sceNpScoreGetRankingByNpIdAsync", "sceNpScoreGetRankingByRangeAsync", "sceNpScorePollAsync",
    "sceNpScoreRecordScoreAsync", "sceNpSetContentRestriction", "sceNpSetNpTitleId",
    "sceNpSignalingActivateConnection", "sceNpSignalingCreateContext", "sceNpSignalingDeactivateConnection",
    "sceNpSignalingDeleteContext", "sceNpSignalingGetConnectionInfo", "sceNpSignalingGetConnectionStatus",
    "sceNpSignalingInitialize", "sceNpSignalingTerminate", "sceNpTrophyCreateContext",
    "sceNpTrophyCreateHandle", "sceNpTrophyDestroyContext", "sceNpTrophyDestroyHandle",
    "sceNpTrophyGetTrophyUnlockState", "sceNpTrophyRegisterContext", "sceNpTrophyUnlockTrophy",
    "sceNpTusCreateNpTitleCtx", "sceNpTusCreateRequest", "sceNpTusDeleteMultiSlotData",
    "sceNpTusDeleteNpTitleCtx", "sceNpTusDeleteRequest", "sceNpTusGetDataAsync",
    "sceNpTusGetMultiSlotDataStatusAsync", "sceNpTusPollAsync", "sceNpTusSetDataAsync",
    "sceNpWebApiAbortRequest", "sceNpWebApiCreateContext", "sceNpWebApiCreateRequest",
    "sceNpWebApiDeleteContext", "sceNpWebApiDeleteRequest", "sceNpWebApiGetErrorCode",
    "sceNpWebApiGetHttpStatusCode", "sceNpWebApiInitialize", "sceNpWebApiReadData", "sceNpWebApiSendRequest",
    "sceNpWebApiTerminate", "sceNpWebApiUtilityParseNpId", "scePadClose", "scePadInit", "scePadOpen",
    "scePadReadState", "scePadSetVibration", "scePthreadAttrDestroy", "scePthreadAttrGet",
    "scePthreadAttrGetaffinity", "scePthreadAttrInit", "scePthreadAttrSetaffinity",
    "scePthreadAttrSetdetachstate", "scePthreadAttrSetguardsize", "scePthreadAttrSetinheritsched",
    "scePthreadAttrSetschedparam", "scePthreadAttrSetschedpolicy", "scePthreadAttrSetstacksize",
    "scePthreadCondBroadcast", "scePthreadCondDestroy", "scePthreadCondInit", "scePthreadCondSignal",
    "scePthreadCondTimedwait", "scePthreadCondWait", "scePthreadCreate", "scePthreadDetach", "scePthreadEqual",
    "scePthreadExit", "scePthreadGetaffinity", "scePthreadGetprio", "scePthreadGetspecific", "scePthreadJoin",
    "scePthreadKeyCreate", "scePthreadKeyDelete", "scePthreadMutexDestroy", "scePthreadMutexInit",
    "scePthreadMutexLock", "scePthreadMutexTrylock", "scePthreadMutexUnlock", "scePthreadMutexattrDestroy",
    "scePthreadMutexattrInit", "scePthreadMutexattrSetprotocol", "scePthreadMutexattrSettype",
    "scePthreadOnce", "scePthreadRwlockDestroy", "scePthreadRwlockInit", "scePthreadRwlockRdlock",
    "scePthreadRwlockTryrdlock", "scePthreadRwlockTrywrlock", "scePthreadRwlockUnlock",
    "scePthreadRwlockWrlock", "scePthreadSelf", "scePthreadSetaffinity", "scePthreadSetprio",
    "scePthreadSetspecific", "scePthreadYield", "sceRazorCaptureCommandBuffersOnlyImmediate",
    "sceRazorCaptureCommandBuffersOnlySinceLastFlip", "sceRazorCaptureImmediate",
    "sceRazorCaptureSinceLastFlip", "sceRazorIsLoaded", "sceRtcGetCurrentClockLocalTime",
    "sceRtcGetCurrentNetworkTick", "sceRtcGetCurrentTick", "sceRtcGetDayOfWeek", "sceRtcSetTick",
    "sceRtcTickAddMinutes", "sceSaveDataDelete", "sceSaveDataDialogClose", "sceSaveDataDialogGetResult",
    "sceSaveDataDialogGetStatus", "sceSaveDataDialogInitialize", "sceSaveDataDialogIsReadyToDisplay",
    "sceSaveDataDialogOpen", "sceSaveDataDialogProgressBarSetValue", "sceSaveDataDialogTerminate",
    "sceSaveDataDialogUpdateStatus", "sceSaveDataDirNameSearch", "sceSaveDataInitialize", "sceSaveDataMount",
    "sceSaveDataSaveIcon", "sceSaveDataSetParam", "sceSaveDataTerminate", "sceSaveDataUmount",
    "sceScreenShotDisable", "sceScreenShotEnable", "sceScreenShotSetOverlayImage",
    "sceSharePlayGetCurrentConnectionInfo", "sceSharePlayInitialize", "sceSharePlaySetProhibition",
    "sceSharePlayTerminate", "sceSslInit", "sceSslTerm", "sceSysmoduleLoadModule", "sceSysmoduleUnloadModule",
    "sceSystemServiceDisableMusicPlayer", "sceSystemServiceGetStatus", "sceSystemServiceHideSplashScreen",
    "sceSystemServiceParamGetInt", "sceSystemServiceReceiveEvent", "sceSystemServiceReenableMusicPlayer",
    "sceUserServiceGetEvent", "sceUserServiceGetInitialUser", "sceUserServiceGetUserName",
    "sceUserServiceInitialize", "sceUserServiceTerminate", "sceVideoOutGetFlipStatus", "sceVideoOutOpen",
    "sceVideoOutRegisterBuffers", "sceVideoOutSetBufferAttribute", "sceVideoOutSetFlipRate", "sched_yield",
    "sigfillset", "signal", "sigprocmask", "sigreturn", "snprintf", "sprintf", "sscanf", "strcat", "strchr",
    "strcmp", "strcpy", "strlen", "strncat", "strncmp", "strncpy", "strrchr", "strstr", "sysctl", "tan",
    "tanf", "time", "vprintf", "vsnprintf",
};

// Builds the map from NID to readable name on the first call and returns that same object
// afterwards. The reference is to a function static, so it and the iterators taken from it stay
// valid until the program exits, and being const the map gains no entries once it is built.
const std::unordered_map<std::string, std::string>& nid_table() {
    // The lambda lets the map be const and still be filled in a loop. C++ runs the initialiser of
    // a function static once, and a second thread arriving meanwhile waits for it, so no lock is
    // needed. If the lambda throws, for instance for lack of memory, the static stays
    // uninitialised and the next call starts again.
    static const std::unordered_map<std::string, std::string> table = [] {
        std::unordered_map<std::string, std::string> t;
        // Room for the whole list up front, so the loop below inserts without rehashing.
        t.reserve(std::size(kNames));
        // The hash covers the exact spelling, so a C++ symbol has to be listed in its mangled
        // form, and a misspelt entry silently becomes a key for some other name. A new name needs
        // only a new entry in kNames, in any position. emplace leaves an existing key alone: a
        // name listed twice changes nothing, and if two names hashed alike the earlier one would
        // stay.
        for (std::string_view name : kNames) t.emplace(nid(name), std::string(name));
        return t;
    }();
    return table;
}

} // namespace

// Hashes one name together with the fixed suffix. The keys of nid_table() come from here too, so
// they match the NIDs in a game's imports only while the suffix is the platform's own: a change to
// a single byte would leave imports without readable names and raise no error. The length is
// passed along, so the view needs no terminating zero.
std::string nid(std::string_view name) {
    // The launcher keeps the platform suffix as two words and puts its 16 bytes
    // together only here, high byte first.
    constexpr std::uint64_t kSuffixWords[2] = {0x518D64A635DED8C1ull, 0xE6B039B1C3E55230ull};
    std::uint8_t suffix[16];
    // Takes the words apart from the top byte down, whatever the byte order of the host. For i = 0
    // the shift is 56, which gives the highest byte of the first word; for i = 7 it is 0, the
    // lowest byte; i = 8 moves to the second word and starts again at 56. Copying the words with
    // memcpy would reverse each group of eight on a little-endian machine.
    for (int i = 0; i < 16; ++i) suffix[i] = static_cast<std::uint8_t>(kSuffixWords[i / 8] >> (56 - 8 * (i % 8)));
    // Room for at most eleven characters and the terminating zero.
    char out[12];
    tundra::nid::nid_with_suffix(name.data(), name.size(), suffix, out);
    // The array becomes a std::string by being read up to its first zero byte, so nid_with_suffix
    // has to leave a terminator inside these twelve bytes.
    return out;
}

// Gives the readable name for an import written as "NID#lib#mod", or an empty string when the NID
// is not in the table. The library and module parts play no role, so the same NID imported from
// two libraries gets the same name.
std::string symbol_name_of(std::string_view import_name) {
    // For "abc#B#C" find returns 3 and the key is "abc". Without a '#' find returns npos, which
    // substr takes as "to the end", so a bare NID works as well. The key is compared with hashes,
    // not with names: passing "memcpy" looks for a NID spelled that way and does not find the
    // entry of that function.
    const std::string key(import_name.substr(0, import_name.find('#')));
    const auto& table = nid_table();
    const auto it = table.find(key);
    // An unknown NID is an ordinary outcome, since the list is fixed and a game may import
    // something outside it. The caller gets a copy of the name, so the shared table cannot be
    // altered through the result.
    return it == table.end() ? std::string() : it->second;
}

// Builds the whole of import-names.tsv in memory, one row per import and without a heading row.
// Rows keep the order of the input and repeated imports are repeated, so sorting or removing
// duplicates is up to the caller. An empty list gives an empty text.
std::string import_names_text(const std::vector<std::string>& import_names) {
    std::string text;
    for (const std::string& name : import_names) {
        // The first column is the import name in full, with its library and module ids, although
        // only the part before '#' is used for the lookup.
        text += name;
        text += '\t';
        // For an unknown NID this adds nothing, and the row becomes the import name, a tab and the
        // line end. The tab is written either way, so each row has its second column even when
        // that column is empty.
        text += symbol_name_of(name);
        // The last row ends in a newline as well, so a non-empty text always finishes with a
        // complete line.
        text += '\n';
    }
    return text;
}

} // namespace tundra::prep
