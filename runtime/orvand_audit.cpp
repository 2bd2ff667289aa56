/*
 * Tells how completely an imported symbol is implemented, as a short status and a note, from a
 * table kept by hand. rt_audit_status looks at the origin first, then searches the table by symbol
 * name, and falls back to "unclassified" with a note asking for a row. The strings are constants
 * and nothing here changes at run time, so calls need no order or lock and the results stay valid
 * until the process ends. Nothing ties a row to the function it describes: whoever changes a host
 * function has to update its row as well.
 */
#include "runtime/orvand_audit.h"

#include <cstring>

namespace {

// Three pointers to string literals, filled in the order name, status, note; a row owns nothing.
// There is no library field, so functions of the same name in two libraries would share one row.
// If a name were entered twice, the upper row would answer and the lower one would never be seen.
struct AuditRow {
    // Compared byte for byte, so case and leading underscores count: "_write" has a row while
    // "write" has none and comes out as unclassified. Names with two spellings therefore need two
    // rows, as sigprocmask and _sigprocmask have. A null name marks the end of the table.
    const char* name;    // symbol name
    // Passed on as it stands, without a check, so a misspelt word would reach the caller as a new
    // status. "verified" does not promise that every argument is honoured: scePthreadCondInit has
    // it although its note says the attribute and name are ignored. Read the status together with
    // the note.
    const char* status;  // "verified", "partial" or "diagnostic-stub"
    // Carries the limits and fixed results behind the status, such as 256 keys or the error code
    // returned. These are plain text, not taken from the constants they describe, so a changed
    // limit must be changed here too. Some notes refer to another row ("as sceSaveDataMount"), and
    // rewording that row affects both. A long note may be split into adjacent literals, which join
    // without a space: the first part must end with one, as in the __error row.
    const char* note;
};

// One row per host implementation that exists, in source order; each area adds
// its rows with its host table. Ends with an empty row.
const AuditRow kAuditRows[] = {
    // orvand_kernel: threads
    {"scePthreadAttrInit", "verified", "stack 1 MiB, joinable, priority 0, affinity all ones"},
    {"scePthreadAttrDestroy", "verified", "frees the object and clears the slot"},
    {"scePthreadAttrSetstacksize", "verified", "raised to at least 64 KiB"},
    {"scePthreadAttrSetdetachstate", "verified", "1 detached, any other value joinable"},
    {"scePthreadAttrSetaffinity", "partial", "mask recorded; never applied to the host thread"},
    {"scePthreadAttrSetinheritsched", "diagnostic-stub", "accepted and ignored"},
    {"scePthreadAttrSetschedpolicy", "diagnostic-stub", "accepted and ignored"},
    {"scePthreadAttrSetschedparam", "partial",
     "priority recorded; never applied to the host thread"},
    {"scePthreadAttrSetguardsize", "diagnostic-stub", "accepted and ignored"},
    {"scePthreadAttrGet", "partial",
     "reports a 1 MiB stack whatever the thread got; priority and affinity from the record"},
    {"scePthreadAttrGetaffinity", "verified", "the object's recorded mask"},
    {"scePthreadCreate", "verified",
     "one host thread per guest thread, stack committed in full; registered up to 128"},
    {"scePthreadSelf", "verified", "the calling thread's record; null on host threads"},
    {"scePthreadJoin", "verified", "host failures as 0x80020000 + errno"},
    {"scePthreadDetach", "verified", "host failures as 0x80020000 + errno"},
    {"scePthreadExit", "verified",
     "jumps back to the start trampoline without unwinding the guest frames"},
    {"scePthreadEqual", "verified", "compares the record addresses"},
    {"scePthreadYield", "verified", "yields the processor"},
    {"sched_yield", "verified", "yields the processor"},
    {"scePthreadSetprio", "partial", "recorded; never applied to the host thread"},
    {"scePthreadGetprio", "partial", "the recorded priority"},
    {"scePthreadSetaffinity", "partial", "recorded; never applied to the host thread"},
    {"scePthreadGetaffinity", "partial", "the recorded mask"},
    // orvand_kernel: synchronisation objects
    {"scePthreadMutexattrInit", "verified", "type 1 (error-checking)"},
    {"scePthreadMutexattrDestroy", "verified", "frees the object and clears the slot"},
    {"scePthreadMutexattrSettype", "verified", "types 1-4; others 0x80020016, type kept"},
    {"scePthreadMutexattrSetprotocol", "diagnostic-stub", "accepted and ignored"},
    {"scePthreadMutexInit", "verified",
     "binds a fresh host mutex: 1 and 4 error-checking, 2 recursive, 3 normal"},
    {"scePthreadMutexDestroy", "verified", "an unbound slot is left alone"},
    {"scePthreadMutexLock", "verified",
     "a zero slot is bound as error-checking on first use; relock by the owner 0x80020024"},
    {"scePthreadMutexTrylock", "verified", "0x80020010 when held"},
    {"scePthreadMutexUnlock", "verified", "0x80020001 when the caller does not own it"},
    {"scePthreadCondInit", "verified", "attribute and name ignored"},
    {"scePthreadCondDestroy", "verified", "an unbound slot is left alone"},
    {"scePthreadCondWait", "verified", "binds mutex and condition on first use"},
    {"scePthreadCondTimedwait", "verified",
     "relative microseconds on the real-time clock; 0x8002003C on time-out"},
    {"scePthreadCondSignal", "verified", "wakes one waiter"},
    {"scePthreadCondBroadcast", "verified", "wakes all waiters"},
    {"scePthreadRwlockInit", "verified", "attribute and name ignored"},
    {"scePthreadRwlockDestroy", "verified", "an unbound slot is left alone"},
    {"scePthreadRwlockRdlock", "verified", "shared with other readers"},
    {"scePthreadRwlockWrlock", "verified", "exclusive"},
    {"scePthreadRwlockTryrdlock", "verified", "0x80020010 when unavailable"},
    {"scePthreadRwlockTrywrlock", "verified", "0x80020010 when unavailable"},
    {"scePthreadRwlockUnlock", "verified", "read or write hold"},
    {"scePthreadOnce", "verified",
     "the routine runs once; later callers wait until it has ended"},
    {"scePthreadKeyCreate", "partial",
     "256 keys, lowest free first; the guest's destructor is never called"},
    {"scePthreadKeyDelete", "verified", "0x80020016 for a key not in use"},
    {"scePthreadSetspecific", "verified", "per host thread"},
    {"scePthreadGetspecific", "verified", "null for a key not in use"},
    // orvand_kernel: time, process services and TLS
    {"sceKernelGetProcParam", "verified",
     "returns the eboot's SCE_PROCESS_PARAM; read by libc init (boot log)"},
    {"_sceKernelRtldSetApplicationHeapAPI", "partial",
     "callbacks recorded; libc heap is not routed through them"},
    {"__error", "partial",
     "per-thread errno cell; reachability checked by selftest-host, per-thread isolation not "
     "separately tested"},
    {"__stack_chk_guard", "verified", "fixed canary value; read by guest prologues"},
    {"__progname", "verified", "\"eboot.bin\""},
    {"__tls_get_addr", "verified",
     "one block per thread and module, copied from the module's TLS template; never freed"},
    {"clock_gettime", "verified",
     "real-time, monotonic and CPU-time clocks; other ids -1 with errno 22"},
    {"sceKernelClockGettime", "verified", "clocks as clock_gettime; 0x80020016 for others"},
    {"gettimeofday", "partial", "wall clock; the time-zone argument is ignored"},
    {"sceKernelGettimeofday", "verified", "wall clock"},
    {"sceKernelUsleep", "verified",
     "sleeps at least the full time (host sleeps round up to whole milliseconds)"},
    {"nanosleep", "partial", "full sleep; the remainder is always zero"},
    {"sceKernelGetProcessTime", "verified", "microseconds since the runtime started"},
    {"sceKernelReadTsc", "partial", "the monotonic clock in nanoseconds, not the CPU counter"},
    {"sceKernelGetTscFrequency", "partial", "fixed 1000000000 to match sceKernelReadTsc"},
    {"getpid", "diagnostic-stub", "always 1"},
    {"getpagesize", "verified", "the guest page size, 16 KiB"},
    {"_exit", "verified",
     "logs the code, completes the audio dumps, flushes and ends the process with it"},
    {"__stack_chk_fail", "verified",
     "logs the caller, completes the audio dumps and ends the process with code 8"},
    {"sceKernelGettimezone", "verified", "minutes west of UTC and the daylight-saving flag"},
    {"getrusage", "partial", "user time is the process's CPU time; everything else zero"},
    {"sigfillset", "verified", "all 128 bits"},
    {"sigprocmask", "partial", "mask recorded per thread; no signal is ever delivered"},
    {"_sigprocmask", "partial", "mask recorded per thread; no signal is ever delivered"},
    // orvand_memory
    {"sceKernelGetDirectMemorySize", "verified", "6 GiB physical space (0x180000000)"},
    {"sceKernelAllocateDirectMemory", "partial",
     "first fit in a table of 4096 extents; alignment at least 64 KiB; memory type ignored"},
    {"sceKernelReleaseDirectMemory", "partial",
     "exact extents only; a partial release is refused with a log line; never unmaps"},
    {"sceKernelMapDirectMemory", "partial",
     "views of one pagefile section, so aliases share bytes; alignment argument ignored; "
     "offsets must be 64 KiB multiples on Windows"},
    {"sceKernelMapFlexibleMemory", "partial", "committed anonymous memory; no flexible budget"},
    {"sceKernelMapNamedFlexibleMemory", "partial",
     "as sceKernelMapFlexibleMemory; the name is ignored"},
    {"sceKernelMunmap", "partial", "frees the whole view or reservation at the address"},
    {"mmap", "partial", "anonymous mappings only (fd -1); others refused with a log line"},
    {"munmap", "partial", "frees the whole view or reservation at the address; errno not set"},
    {"msync", "diagnostic-stub", "returns 0; anonymous memory has nothing to write back"},
    {"sceKernelMlock", "diagnostic-stub", "returns 0; nothing is locked"},
    // orvand_evf
    {"sceKernelCreateEventFlag", "verified", "attribute, option and name checks"},
    {"sceKernelDeleteEventFlag", "verified",
     "wakes waiters with 0x8002000D and returns after they left"},
    {"sceKernelSetEventFlag", "verified",
     "wakes satisfied waiters in arrival order, each clear mode applied at once"},
    {"sceKernelClearEventFlag", "verified", "keeps only the given bits"},
    {"sceKernelCancelEventFlag", "verified",
     "wakes waiting threads with 0x80020055 and sets the new pattern"},
    {"sceKernelWaitEventFlag", "partial",
     "AND/OR, clear modes, time-outs; priority-order flags serve waiters in arrival order"},
    {"sceKernelPollEventFlag", "verified", "0x80020010 with the current word when not satisfied"},
    // orvand_fs
    {"sceKernelOpen", "verified",
     "guest paths mapped onto the game and user folders; /app0 read-only; save files "
     "opened for writing use a scratch copy that replaces them on close"},
    {"sceKernelClose", "verified", "the file is released when its last call in progress ends"},
    {"sceKernelRead", "verified", "positioned host read"},
    {"sceKernelWrite", "verified", "descriptors 1 and 2 become runtime log lines"},
    {"sceKernelPread", "verified", "the position is left alone"},
    {"sceKernelPwrite", "verified", "the position is left alone"},
    {"sceKernelLseek", "verified", "a directory rewinds on any call"},
    {"sceKernelFsync", "partial", "host failures are not reported; a save file is written out"},
    {"sceKernelFtruncate", "verified", "writable regular files only"},
    {"sceKernelStat", "verified", "mode from the mount: 0777 writable, 0555 read-only"},
    {"sceKernelFstat", "verified", "descriptors 0-2 are EBADF"},
    {"sceKernelMkdir", "verified", "writable mounts only; mode ignored"},
    {"sceKernelRmdir", "verified", "writable mounts only"},
    {"sceKernelUnlink", "verified", "writable mounts only"},
    {"sceKernelRename", "verified", "both paths on writable mounts; replaces the target"},
    {"sceKernelGetdirentries", "verified", "264-byte records; no . or .. entries"},
    {"_read", "verified", "descriptor 0 is always at its end"},
    {"_write", "verified", "descriptors 1 and 2 become runtime log lines"},
    {"fstat", "verified", "descriptors 0-2 report a character device"},
    // orvand_savedata
    {"sceSaveDataInitialize", "verified", "saves live under the user folder's savedata"},
    {"sceSaveDataTerminate", "verified", "mounts stay"},
    {"sceSaveDataMount", "partial",
     "plain host folders; nothing encrypted or sized; required blocks always 0"},
    {"sceSaveDataMount2", "partial", "as sceSaveDataMount with the runtime's title id"},
    {"sceSaveDataUmount", "verified", "a read-write unmount refreshes the save's time"},
    {"sceSaveDataSetParam", "verified", "param.bin replaced whole"},
    {"sceSaveDataSaveIcon", "verified", "sce_sys/icon0.png replaced whole"},
    {"sceSaveDataDelete", "verified", "removes the save folder; links are removed, not entered"},
    {"sceSaveDataDirNameSearch", "verified", "name patterns with % and _; sort keys 0-3 and 5"},
    // orvand_system
    {"sceSystemServiceParamGetInt", "verified",
     "language from ORVAND_LANG, time zone and daylight saving from the host, enter button "
     "from ORVAND_ENTER_BUTTON; other ids 0x80A10003"},
    {"sceSystemServiceHideSplashScreen", "diagnostic-stub", "nothing to hide"},
    {"sceSystemServiceGetStatus", "partial", "never any events, overlay or background"},
    {"sceSystemServiceReceiveEvent", "partial", "never any events (0x80A10004)"},
    {"sceSystemServiceReenableMusicPlayer", "diagnostic-stub", "accepted and ignored"},
    {"sceSystemServiceDisableMusicPlayer", "diagnostic-stub", "accepted and ignored"},
    {"sceUserServiceInitialize", "verified", "parameters ignored"},
    {"sceUserServiceTerminate", "verified", "the initial user is refused until initialised again"},
    {"sceUserServiceGetInitialUser", "verified", "one user, id 1"},
    {"sceUserServiceGetUserName", "verified", "ORVAND_USER_NAME, else \"Player\""},
    {"sceUserServiceGetEvent", "partial", "never any events (0x80960007)"},
    {"sceSysmoduleLoadModule", "diagnostic-stub",
     "logs the module id; every import is bound on its own"},
    {"sceSysmoduleUnloadModule", "diagnostic-stub", "accepted and ignored"},
    {"sceRtcGetCurrentClockLocalTime", "verified", "host wall clock as local time"},
    {"sceRtcGetCurrentTick", "verified", "microseconds since 0001-01-01 UTC"},
    {"sceRtcGetCurrentNetworkTick", "partial", "the host clock; no network time"},
    {"sceRtcSetTick", "verified", "UTC breakdown for every tick up to year 65535"},
    {"sceRtcTickAddMinutes", "verified", "signed minutes"},
    {"sceRtcGetDayOfWeek", "verified", "0 Sunday to 6 Saturday; out-of-range months carry"},
    // orvand_input
    {"scePadInit", "verified", "nothing to set up"},
    {"scePadOpen", "verified", "one pad, handle 1; the first call starts the script clock"},
    {"scePadClose", "verified", "handle 1 only"},
    {"scePadReadState", "partial",
     "input script, Sony controller, XInput or keyboard; no motion sensors or touch points"},
    {"scePadSetVibration", "verified", "both motors to the Sony and XInput controllers"},
    {"sceMouseInit", "diagnostic-stub", "no mouse input"},
    // orvand_net
    {"sceNetInit", "verified", "starts WinSock 2.2 once; logs whether the layer is online"},
    {"sceNetTerm", "diagnostic-stub", "returns 0; nothing is torn down"},
    {"sceNetPoolCreate", "diagnostic-stub", "bookkeeping only: ids 1, 2, ..."},
    {"sceNetPoolDestroy", "diagnostic-stub", "returns 0"},
    {"sceNetErrnoLoc", "verified", "the calling thread's socket errno cell"},
    {"sceNetHtons", "verified", "byte swap"},
    {"sceNetHtonl", "verified", "byte swap"},
    {"sceNetInetPton", "partial", "IPv4 only; other families 0"},
    {"sceNetSocket", "partial",
     "datagram (host UDP) and peer-to-peer datagram sockets only; 64 sockets; ENETDOWN offline"},
    {"sceNetBind", "verified",
     "peer-to-peer sockets of one UDP port share a host socket, one socket per virtual port"},
    {"sceNetSendto", "verified",
     "peer-to-peer datagrams carry the OP2P frame (payload at most 2040 bytes); unbound ones "
     "bind to an ephemeral port"},
    {"sceNetRecvfrom", "partial",
     "waits in 1 ms polls; queues of 128 datagrams per peer-to-peer socket drop the oldest"},
    {"sceNetSetsockopt", "partial",
     "buffer sizes, reuse, broadcast, receive time-out and non-blocking mode; others ignored"},
    {"sceNetShutdown", "verified", "host shutdown of the socket it sends on"},
    {"sceNetSocketClose", "verified", "a port group's host socket closes with its last socket"},
    {"sceNetSocketAbort", "verified", "a waiting receive fails with EINTR within about 1 ms"},
    {"sceNetCtlInit", "verified", "starts the network library"},
    {"sceNetCtlTerm", "diagnostic-stub", "does nothing"},
    {"sceNetCtlGetState", "partial",
     "IP obtained when online with a local route, else disconnected"},
    {"sceNetCtlGetInfo", "partial", "link, device and IP address only"},
    {"sceNetCtlGetNatInfo", "diagnostic-stub", "NAT type 2, never probed"},
    // orvand_av: only while the GPU library is not started do the video-out rows answer
    {"sceVideoOutOpen", "partial", "bus 0 only; one output, opened once"},
    {"sceVideoOutSetBufferAttribute", "verified", "fills the record; option and reserved fields zero"},
    {"sceVideoOutRegisterBuffers", "partial",
     "addresses and attributes recorded; nothing is shown without the GPU library"},
    {"sceVideoOutSetFlipRate", "partial", "rate recorded"},
    {"sceVideoOutGetFlipStatus", "diagnostic-stub", "all zero: no flips without the GPU library"},
    {"sceAudioOutInit", "verified", "nothing to do"},
    {"sceAudioOutOpen", "verified",
     "eight ports; 48000 Hz ports on the host device, others on a null sink in real time"},
    {"sceAudioOutOutput", "verified",
     "16-bit or float, 1, 2 or 8 channels to stereo float; soft limiter above 0.9; meters"},
    {"sceAudioOutClose", "verified", "releases the host port and completes the dump"},
    // orvand_avplayer: no decoder; every movie has no streams and has ended
    {"sceAvPlayerInit", "partial",
     "8 players; the init data is logged, only its event callback and object are used"},
    {"sceAvPlayerAddSource", "partial",
     "the file's size and MP4 brand are logged; READY reaches the callback 20 ms later"},
    {"sceAvPlayerStreamCount", "diagnostic-stub", "always 0 streams"},
    {"sceAvPlayerGetStreamInfo", "diagnostic-stub", "always 0x806A0001: there are no streams"},
    {"sceAvPlayerEnableStream", "diagnostic-stub", "always 0x806A0001: there are no streams"},
    {"sceAvPlayerStart", "diagnostic-stub", "recorded and logged; nothing is played"},
    {"sceAvPlayerStop", "diagnostic-stub", "recorded"},
    {"sceAvPlayerSetLooping", "diagnostic-stub", "recorded; the player stays inactive"},
    {"sceAvPlayerIsActive", "diagnostic-stub", "always false: the movie counts as finished"},
    {"sceAvPlayerGetVideoDataEx", "diagnostic-stub", "never a frame; the record is not written"},
    {"sceAvPlayerClose", "verified", "logs the player's counts and frees its slot"},
    {nullptr, nullptr, nullptr},
};

// One note for every symbol of that origin; the symbol's name is not looked at. Being an array at
// namespace scope, it outlives the call that returns its address.
constexpr char kGpuNote[] =
    "export of the GPU library, classified offline; its stubbed functions log when called";
// Given for a name without a row and also for a null or empty name, where adding a row would not
// help.
constexpr char kNoRowNote[] = "no audit row: add one to runtime/orvand_audit";

}  // namespace

// Each way out stores a non-null text in *note and returns a non-empty status, so callers can
// print both directly. The note pointer itself is written without a check and must not be null,
// while name and origin may be. Example: name "getpid" with a null origin gives "diagnostic-stub"
// and "always 1"; the same name with origin "gpu" gives "gpu-library" and the general note. The
// returned texts must not be freed or changed.
const char* rt_audit_status(const char* nid_lib, const char* name, const char* origin,
                            const char** note) {
    (void)nid_lib;  // rows are kept by symbol name
    // Comes before the table search because a symbol can have a row and still be supplied by the
    // GPU library, and then the row describes code that does not answer the call. sceVideoOutOpen
    // shows it: "gpu-library" with origin "gpu", "partial" otherwise. The null test must stay in
    // front of strcmp, and the match is exact, so any other origin goes on to the table.
    if (origin && std::strcmp(origin, "gpu") == 0) {
        *note = kGpuNote;
        // Not a status that rows use. Code that groups results by status has to expect five words:
        // the three from the table, this one and "unclassified".
        return "gpu-library";
    }
    // strcmp must not be given a null pointer, and an empty name can match no row, so both skip
    // the search and end as unclassified.
    if (name && name[0]) {
        // Stops at the row whose name is null, not at a count. Without that last row the loop
        // would read past the array, and an empty row placed higher up would hide everything below
        // it. New rows can go anywhere above the end; their order does not affect the result while
        // names are unique.
        for (const AuditRow* row = kAuditRows; row->name; ++row) {
            // Whole names must agree, so "sceSaveDataMount" does not pick up the row of
            // "sceSaveDataMount2". A name without a row is compared with the entire table before
            // the search gives up.
            if (std::strcmp(row->name, name) == 0) {
                *note = row->note ? row->note : "";
                // Just the note has a replacement for null; a row with a name must therefore have
                // a status as well.
                return row->status;
            }
        }
    }
    *note = kNoRowNote;
    // Kept apart from "diagnostic-stub": this says that nobody has recorded a judgement, not that
    // the function does little. A host function added without its row shows up here, with the note
    // naming the place to add it.
    return "unclassified";
}
