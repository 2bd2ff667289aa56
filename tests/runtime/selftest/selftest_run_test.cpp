/*
 * Starts the runtime as a child process with a self-test option, then reads the log it left and
 * compares the check lines with kHostLines in text and order. selftest_lines cuts the messages out
 * of the log, count_checks derives the total for the summary line, and with_skip derives the list
 * expected when HeldPort occupies a UDP port. The first test also inspects the scratch files,
 * reading the audio dump through le16 and le32. A check that is added, renamed or moved in the
 * self-test needs the same edit in kHostLines, while the totals follow from that list.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <winsock2.h>

#include "tests/runtime/support/child_process.h"

using namespace runtime_test;

namespace {

// The host self-test's lines in their order: every check by its name.
const std::vector<std::string> kHostLines = {
    // 1. synchronisation objects, clocks and memory
    "selftest ok: mutex init",
    "selftest ok: mutex lock",
    "selftest ok: trylock on a held mutex fails",
    "selftest ok: mutex unlock",
    "selftest ok: trylock on a free mutex succeeds",
    "selftest ok: cond init",
    "selftest ok: cond timed wait times out with the SCE ETIMEDOUT code",
    "selftest ok: cond timed wait lasts about the requested 20 ms",
    "selftest ok: cond signal without waiters",
    "selftest ok: rwlock init",
    "selftest ok: rwlock read lock/unlock",
    "selftest ok: key create",
    "selftest ok: key set/get round trip",
    "selftest ok: once runs its function exactly once",
    "selftest ok: clock_gettime monotonic",
    "selftest ok: sceKernelUsleep sleeps at least the requested time",
    "selftest ok: process time is monotonic",
    "selftest ok: direct memory extent allocation",
    "selftest ok: direct memory release of the same extent",
    "selftest ok: errno cell reachable",
    "selftest ok: page size is the console's 16384",
    "selftest ok: rtc tick -> date",
    "selftest ok: rtc known tick converts to 2022-01-08",
    "selftest ok: 2022-01-08 is a Saturday",
    // 2. threads
    "selftest ok: thread attr init",
    "selftest ok: thread attr stack size",
    "selftest ok: thread attr joinable",
    "selftest ok: thread create",
    "selftest ok: thread join returns the entry's value and ran the entry",
    "selftest ok: thread create (exit)",
    "selftest ok: scePthreadExit value reaches join",
    "selftest ok: self/equal",
    "selftest ok: detached thread create",
    "selftest ok: thread attr destroy",
    "selftest ok: sched_yield",
    "selftest ok: mutex attr recursive",
    "selftest ok: recursive mutex locks twice",
    "selftest ok: mutex and attr destroy",
    // 3. objects written by the guest
    "selftest ok: mutex still works after the guest wrote into its object",
    "selftest ok: cond still works after the guest wrote into its object",
    "selftest ok: rwlock still works after the guest wrote into its object",
    "selftest ok: poked objects destroy cleanly",
    // 4. more synchronisation and time
    "selftest ok: cond broadcast wakes a waiting thread",
    "selftest ok: cond destroy",
    "selftest ok: rwlock write lock excludes readers",
    "selftest ok: rwlock trywrlock/destroy",
    "selftest ok: key delete",
    "selftest ok: clock_gettime realtime is after 2023",
    "selftest ok: sceKernelClockGettime monotonic",
    "selftest ok: gettimeofday",
    "selftest ok: sceKernelGettimeofday",
    "selftest ok: nanosleep returns",
    "selftest ok: nanosleep sleeps at least the requested time",
    "selftest ok: getpid is the fixed pid 1",
    // 5. event flags
    "selftest ok: event flag create (multi)",
    "selftest ok: poll of an unmet pattern is EBUSY",
    "selftest ok: timed wait times out with ETIMEDOUT and zeroes the timeout",
    "selftest ok: wait on an already-set bit returns at once with the pattern",
    "selftest ok: wait with clear-pattern",
    "selftest ok: clear-pattern consumed the bit",
    "selftest ok: wait with an empty pattern is EINVAL",
    "selftest ok: an AND waiter is not woken by half of its pattern",
    "selftest ok: an AND waiter is woken when its whole pattern is set and sees the full pattern",
    "selftest ok: the clear-all wake-up emptied the flag",
    "selftest ok: clear ANDs the flag with its argument",
    "selftest ok: cancel with no waiters reports 0",
    "selftest ok: event flag delete",
    "selftest ok: operations on a null flag are ESRCH",
    // 6. signals and time zone
    "selftest ok: sigfillset fills the 16-byte set",
    "selftest ok: sigprocmask returns the previous mask",
    "selftest ok: time zone offset is plausible",
    // 7. area self-tests: file system, save data, AvPlayer
    "selftest ok: fs: open an existing /app0 file",
    "selftest ok: fs: read returns the file's bytes",
    "selftest ok: fs: lseek(cur) reports the position after a read",
    "selftest ok: fs: pread at an offset leaves the position alone and returns the bytes",
    "selftest ok: fs: pread did not move the position",
    "selftest ok: fs: lseek(end) then a short read at EOF",
    "selftest ok: fs: read at EOF returns 0",
    "selftest ok: fs: fstat reports size, regular file and read-only mode",
    "selftest ok: fs: close succeeds once, then EBADF",
    "selftest ok: fs: open of a missing file is ENOENT",
    "selftest ok: fs: opening /app0 for writing is refused",
    "selftest ok: fs: .. cannot leave the mount",
    "selftest ok: fs: unknown mount is ENOENT",
    "selftest ok: fs: stat of a directory",
    "selftest ok: fs: getdirentries lists b.txt as a regular file",
    "selftest ok: fs: getdirentries returns 0 at the end",
    "selftest ok: fs: write then read back in /savedata0",
    "selftest ok: fs: ftruncate shrinks the file",
    "selftest ok: fs: mkdir then EEXIST",
    "selftest ok: fs: rename between writable mounts",
    "selftest ok: fs: unlink and rmdir",
    "selftest ok: fs: unlink under /app0 is refused",
    "selftest ok: fs: /dev/null accepts writes",
    "selftest ok: savedata: mount before initialize is NOT_INITIALIZED",
    "selftest ok: savedata: mounting a missing save without CREATE is NOT_FOUND",
    "selftest ok: savedata: CREATE2 creates and reports CREATED",
    "selftest ok: savedata: mounting the same save twice is BUSY",
    "selftest ok: savedata: a file written under the mount point lands in the save",
    "selftest ok: savedata: SetParam(ALL)",
    "selftest ok: savedata: umount once, then NOT_MOUNTED",
    "selftest ok: savedata: DirNameSearch finds the save with its parameters and capacity",
    "selftest ok: savedata: a non-matching pattern finds nothing",
    "selftest ok: savedata: remount read-only of an existing save",
    "selftest ok: savedata: SetParam on a read-only mount is BAD_MOUNTED",
    "selftest ok: savedata: writing under a read-only mount is refused",
    "selftest ok: savedata: delete removes the save",
    "selftest ok: savedata: deleted save no longer listed",
    "selftest ok: avplayer: Init(NULL) is rejected",
    "selftest ok: avplayer: Init returns a handle",
    "selftest ok: avplayer: AddSource on an unknown handle is INVALID_PARAMS",
    "selftest ok: avplayer: AddSource accepts a source that cannot be opened (logged)",
    "selftest ok: avplayer: no streams are reported (no decoder)",
    "selftest ok: avplayer: after Start the player is not active (no decoder)",
    "selftest ok: avplayer: GetVideoDataEx never returns a frame",
    "selftest ok: avplayer: Close once, then the handle is invalid",
    // 8. audio output
    "selftest ok: AudioOut: a float-stereo port opens as handle 1",
    "selftest ok: AudioOut: Output returns the frame count",
    "selftest ok: AudioOut: close succeeds",
    "selftest ok: audio dump: the WAV header is well formed",
    "selftest ok: audio dump: four 256-frame buffers = 4096 bytes of 48 kHz stereo S16 and the "
    "header says so",
    "selftest ok: audio dump: samples are the submitted ones (right channel -0.25, left follows "
    "the sine)",
    "selftest ok: audio limiter: a downmix sum of 1.024 is soft-limited to about 0.985 of full "
    "scale (a hard clip would give 32767)",
    // 9. pad script
    "selftest ok: pad script: unrecognised lines are reported (load returns an error) but valid "
    "lines are kept",
    "selftest ok: pad: open returns handle 1 and read succeeds",
    "selftest ok: pad script: CROSS+UP+L2 held, CIRCLE not yet (console button bits)",
    "selftest ok: pad script: left stick (0,255), right stick centred, L2 analog 255",
    // 10. trophies
    "selftest ok: trophy: context created (bookkeeping only)",
    "selftest ok: trophy: handle created",
    "selftest ok: trophy: unlock before RegisterContext reports NOT_REGISTERED",
    "selftest ok: trophy: RegisterContext registers the EMPTY set (logged as limited support)",
    "selftest ok: trophy: unlock answers INVALID_TROPHY_ID (empty set) and leaves platinumId "
    "untouched",
    "selftest ok: trophy: unlock with a NULL platinumId is an INVALID_ARGUMENT",
    "selftest ok: trophy: unlock with a bad context is INVALID_CONTEXT",
    // 11. sockets
    "selftest ok: net: sceNetErrnoLoc returns a per-thread errno cell",
    "selftest ok: net: htons swaps byte order",
    "selftest ok: net: library initializes",
    "selftest ok: net: offline (no --online) socket creation reports ENETDOWN",
    "selftest ok: net: offline NetCtl reports DISCONNECTED",
    "selftest ok: net: online datagram socket is created",
    "selftest ok: net: an unsupported address family reports EAFNOSUPPORT",
    "selftest ok: net: a stream socket reports EPROTONOSUPPORT (only datagram sockets exist)",
    "selftest ok: net: an operation on an unknown socket reports EBADF",
    "selftest ok: net: socket binds to the loopback address",
    "selftest ok: net: SO_NBIO is accepted",
    "selftest ok: net: a non-blocking receive with nothing queued reports EAGAIN (the console's "
    "value 35)",
    "selftest ok: net: a second socket is created",
    "selftest ok: net: a datagram is sent to the peer socket",
    "selftest ok: net: the peer socket receives the same datagram",
    "selftest ok: net: the sender address is translated back into the console layout",
    "selftest ok: net: socketAbort is accepted for an open socket",
    "selftest ok: net: socket closes",
    "selftest ok: net: closing the same socket twice reports EBADF",
    "selftest ok: net: online NetCtl reports IP obtained (or disconnected when this host has no "
    "address)",
    "selftest ok: net: two P2P sockets are created",
    "selftest ok: net: two P2P sockets share one real UDP port with different virtual ports",
    "selftest ok: net: binding a virtual port that is already in use reports EADDRINUSE",
    "selftest ok: net: a P2P datagram is sent to another virtual port on the same port",
    "selftest ok: net: the addressed virtual port receives the datagram",
    "selftest ok: net: the sender's virtual port is reported back in the address",
    "selftest ok: net: the other virtual port on the same UDP port received nothing",
    "selftest ok: net: closing the last P2P socket on a UDP port releases the real port",
    // 12. NP state
    "selftest ok: np: registering a NULL state callback is an INVALID_ARGUMENT",
    "selftest ok: np: a state callback is registered",
    "selftest ok: np: registering a second state callback reports ALREADY_REGISTERED",
    "selftest ok: np: sceNpCheckCallback delivers the pending state once",
    "selftest ok: np: the callback receives SIGNED_IN, the local user id and its own userdata",
    "selftest ok: np: the callback receives an NP id carrying the local online id",
    "selftest ok: np: a second sceNpCheckCallback does not repeat an unchanged state",
    "selftest ok: np: online, sceNpGetState reports SIGNED_IN",
    "selftest ok: np: the online id is returned, 16 characters and terminated",
    "selftest ok: np: an unknown user reports USER_NOT_FOUND",
    "selftest ok: np: the state callback is unregistered",
    "selftest ok: np: offline, sceNpGetState reports SIGNED_OUT",
    "selftest ok: np: offline, the online id reports SIGNED_OUT",
    // 13. matching
    "selftest ok: m2: the context functions are exported",
    "selftest ok: m2: CreateContext before Initialize reports NOT_INITIALIZED",
    "selftest ok: m2: Initialize",
    "selftest ok: m2: CreateContext with a NULL parameter or id pointer reports INVALID_ARGUMENT",
    "selftest ok: m2: CreateContext returns a context id from 1",
    "selftest ok: m2: a second context gets a different id",
    "selftest ok: m2: GetServerId reports the one local server",
    "selftest ok: m2: an unknown context id reports INVALID_CONTEXT_ID",
    "selftest ok: m2: a room event callback is accepted for a real context only",
    "selftest ok: m2: stopping a context that never started reports CONTEXT_NOT_STARTED",
    "selftest ok: m2: aborting a start that is not pending reports CONTEXT_NOT_STARTED",
    "selftest ok: m2: the context callback is registered",
    "selftest ok: m2: ContextStart is accepted",
    "selftest ok: m2: the start is reported asynchronously, not inside ContextStart",
    "selftest ok: m2: a second ContextStart while one is pending reports CONTEXT_ALREADY_STARTED",
    "selftest ok: m2: the start report arrives once",
    "selftest ok: m2: the report is CONTEXT_STARTED, cause CONTEXT_ACTION, no error, with the "
    "game's userdata",
    "selftest ok: m2: starting a started context reports CONTEXT_ALREADY_STARTED",
    "selftest ok: m2: ContextStop reports CONTEXT_STOPPED",
    "selftest ok: m2: stopping it again reports CONTEXT_NOT_STARTED",
    "selftest ok: m2: a pending start can be aborted",
    "selftest ok: m2: an aborted start reports CONTEXT_STOPPED with ABORTED",
    "selftest ok: m2: an aborted context is not started",
    "selftest ok: m2: a context can be destroyed while its start is pending",
    "selftest ok: m2: the freed slot is reused at once",
    "selftest ok: m2: the destroyed context's start is never reported, even though its id was "
    "reused",
    "selftest ok: m2: the new context in the reused slot is not started",
    "selftest ok: m2: destroying twice reports INVALID_CONTEXT_ID",
    "selftest ok: m2: the fifth context reports CONTEXT_MAX",
    "selftest ok: m2: GetWorldInfoList is exported",
    "selftest ok: m2: GetWorldInfoList without a request or id pointer reports INVALID_ARGUMENT",
    "selftest ok: m2: a server id other than the local one reports INVALID_SERVER_ID",
    "selftest ok: m2: an unknown context reports INVALID_CONTEXT_ID",
    "selftest ok: m2: GetWorldInfoList returns a request id",
    "selftest ok: m2: the answer reaches the request callback once: event GET_WORLD_INFO_LIST, no "
    "error, the request id and arg",
    "selftest ok: m2: one local world, and no rooms are reported because none exist",
    "selftest ok: m2: a request without options gets a new id",
    "selftest ok: m2: without options the context's last request callback is used",
    "selftest ok: m2: a context can be destroyed with a request in flight",
    "selftest ok: m2: the answer to a destroyed context's request is not delivered",
    "selftest ok: m2: a context is created again",
    // 14. rooms
    "selftest ok: m2 rooms: the context is started",
    "selftest ok: m2 rooms: CreateJoinRoom answers CREATE_JOIN_ROOM",
    "selftest ok: m2 rooms: the new room has 4 slots, 3 open, and one member: this player, owner, "
    "member id 1",
    "selftest ok: m2 rooms: a second CreateJoinRoom while in a room reports ALREADY_JOINED",
    "selftest ok: rooms: a query is sent to the directory port",
    "selftest ok: rooms: the answer is this instance's room, sent back to the asker",
    "selftest ok: m2 rooms: SetRoomDataExternal on the room answers",
    "selftest ok: m2: SignalingGetPingInfo answers event 0x0E01 with the room id and rtt 0",
    "selftest ok: m2: SignalingGetPingInfo without a request is refused",
    "selftest ok: m2 rooms: leaving a room this player is not in reports ROOM_NOT_FOUND",
    "selftest ok: m2 rooms: LeaveRoom answers LEAVE_ROOM with the room id",
    "selftest ok: m2 rooms: with no other instance on the network, SearchRoom answers an empty "
    "list",
    "selftest ok: m2 rooms: another instance's room is heard",
    "selftest ok: m2 rooms: SearchRoom finds the heard room",
    "selftest ok: m2 rooms: the result carries the room id, member count, owner NP id and search "
    "attribute as announced",
    "selftest ok: m2 rooms: a room whose attribute fails the filter is not returned",
    "selftest ok: m2: the first context is destroyed",
    "selftest ok: m2: after Terminate the library reports NOT_INITIALIZED",
    // 15. room codec
    "selftest ok: rooms: an announcement from another instance decodes",
    "selftest ok: rooms: every field survives encoding",
    "selftest ok: rooms: this instance's own announcement is recognised as its own",
    "selftest ok: rooms: a truncated announcement is rejected",
    "selftest ok: rooms: a wrong magic is rejected",
    "selftest ok: rooms: more members than slots is rejected",
    "selftest ok: rooms: a heard room enters the table",
    "selftest ok: rooms: the table lists it with its sender's address",
    "selftest ok: rooms: a room not heard for more than 5 s is dropped",
    "selftest ok: rooms: a query from another instance is recognised",
    "selftest ok: rooms: this instance's own query is ignored",
    "selftest ok: rooms: a query is not taken for an announcement",
    // 16. signaling
    "selftest ok: sig: the context functions are exported",
    "selftest ok: sig: CreateContext before Initialize reports NOT_INITIALIZED",
    "selftest ok: sig: a NULL NP id or id pointer reports INVALID_ARGUMENT",
    "selftest ok: sig: eight contexts get the ids 1 to 8",
    "selftest ok: sig: a ninth reports CTXID_NOT_AVAILABLE",
    "selftest ok: sig: a deleted id is handed out again",
    "selftest ok: sig: deleting an unknown id is not an error",
    "selftest ok: sig: after Terminate the library reports NOT_INITIALIZED",
    "selftest ok: sig: after a new Initialize ids start at 1 again",
    // 17. NP requests
    "selftest ok: np: an async request with no parameter is INVALID_ARGUMENT",
    "selftest ok: np: an async request with the wrong parameter size is INVALID_SIZE",
    "selftest ok: np: an async request is created with a console-shaped id",
    "selftest ok: np: the availability check is accepted",
    "selftest ok: np: polling reports the check finished, network available",
    "selftest ok: np: polling with no result pointer is INVALID_ARGUMENT",
    "selftest ok: np: polling an unknown request reports REQUEST_NOT_FOUND",
    "selftest ok: np: a request can be aborted",
    "selftest ok: np: an aborted request reports ABORTED",
    "selftest ok: np: a request is deleted",
    "selftest ok: np: deleting it twice reports REQUEST_NOT_FOUND",
    "selftest ok: np: two equal NP ids compare equal",
    "selftest ok: np: two different NP ids do not compare equal",
    "selftest ok: np: an account country is reported as a two-character code",
    "selftest ok: np: a country query with no online id is INVALID_ARGUMENT",
    "selftest ok: np: an account language is reported as a language-code string on a request",
    "selftest ok: np: the language request finished successfully",
    "selftest ok: np: a language query on an unknown request reports REQUEST_NOT_FOUND",
    // 18. WebAPI
    "selftest ok: webapi: a library context is created",
    "selftest ok: webapi: a context with no online id is INVALID_ARGUMENT",
    "selftest ok: webapi: a user context is created",
    "selftest ok: webapi: the same user context twice reports ALREADY_EXIST",
    "selftest ok: webapi: a request is created",
    "selftest ok: webapi: a request with no local answer reports NOT_SIGNED_IN, because this "
    "machine has no PlayStation Network session",
    "selftest ok: webapi: the last error is readable",
    "selftest ok: webapi: no HTTP status, because no response arrived",
    "selftest ok: webapi: there is no response data to read",
    "selftest ok: webapi: a block-list request is created",
    "selftest ok: webapi: the block-list request is answered on this machine",
    "selftest ok: webapi: the local answer carries HTTP 200",
    "selftest ok: webapi: the body reads back in pieces and ends with 0, and the block list is "
    "empty",
    "selftest ok: webapi: POST /v1/sessions creates a session on this machine",
    "selftest ok: webapi: the answer is HTTP 200 with a sessionId",
    "selftest ok: webapi: DELETE of that session answers 204",
    "selftest ok: webapi: a session that does not exist here has no local answer",
    "selftest ok: webapi: a request is deleted",
    "selftest ok: webapi: deleting it twice reports REQUEST_NOT_FOUND",
    "selftest ok: webapi: an online id is parsed out of a JSON object",
    "selftest ok: webapi: JSON without an online id is INVALID_ARGUMENT",
    "selftest ok: webapi: a user context is deleted",
    "selftest ok: webapi: deleting it twice reports USER_CONTEXT_NOT_FOUND",
    // 19. score
    "selftest ok: score: an invalid service label is INVALID_ARGUMENT",
    "selftest ok: score: a missing player id is INSUFFICIENT_ARGUMENT",
    "selftest ok: score: a title context is created",
    "selftest ok: score: a request is created",
    "selftest ok: score: a request on an unknown context is INVALID_ID",
    "selftest ok: score: a score is recorded locally and ranks first on an empty board",
    "selftest ok: score: the request reports success",
    "selftest ok: score: a ranking query reports an empty board and clears the caller's array",
    "selftest ok: score: a request is deleted",
    "selftest ok: score: a title context is deleted",
    "selftest ok: score: deleting it twice is INVALID_ID",
    // 20. error dialog
    "selftest ok: error dialog: Open before Initialize is INVALID_STATE",
    "selftest ok: error dialog: Initialize",
    "selftest ok: error dialog: a second Initialize is ALREADY_INITIALIZED",
    "selftest ok: error dialog: Open(NULL) is ARG_NULL",
    "selftest ok: error dialog: Open logs the code and reports FINISHED",
    "selftest ok: error dialog: it can be opened again after finishing",
    "selftest ok: error dialog: Close when not running is NOT_RUNNING",
    "selftest ok: error dialog: Terminate",
    // 21. Sony controller reports
    "selftest ok: sony pad: DualSense USB report (sticks, triggers, hat, face, shoulder, options, "
    "R3, touchpad)",
    "selftest ok: sony pad: a short USB report is ignored",
    "selftest ok: sony pad: DualSense Bluetooth 0x31 report; create and PS stay with the system",
    "selftest ok: sony pad: DualShock 4 USB report",
    "selftest ok: sony pad: DualShock 4 Bluetooth 0x11 report",
    "selftest ok: sony pad: Bluetooth basic report, hat released",
    "selftest ok: sony pad: a tap between two reads is reported once",
    "selftest ok: sony pad: a release is reported at the next read",
    "selftest ok: sony pad: a held button stays pressed",
    "selftest ok: sony pad: DualSense USB rumble report",
    "selftest ok: sony pad: DualShock 4 USB rumble report",
    "selftest ok: sony pad: DualSense Bluetooth rumble report and CRC-32",
    "selftest ok: sony pad: DualShock 4 Bluetooth rumble report padded to the device length, "
    "CRC-32",
    "selftest ok: sony pad: no rumble report without an output report length or room",
};

// The messages of the log's lines that are check results or group notes, in order.
std::vector<std::string> selftest_lines(const std::string& log) {
    // Splits the log by hand and keeps what follows the first "] " of a line, so whatever prefix
    // the log puts before the message does not matter. A line ending in "] selftest ok: mutex
    // init" yields "selftest ok: mutex init". An empty log gives an empty list.
    std::vector<std::string> out;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        // A last line without a newline is taken up to the end of the text. `at` then becomes size
        // + 1, which ends the loop.
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        // Moved on before the `continue` below; otherwise a line without "] " would be read again
        // forever.
        at = end + 1;
        // The first "] " is used, so a message that contains the same two characters later on is
        // kept whole.
        const size_t message = line.find("] ");
        if (message == std::string::npos) continue;
        const std::string text = line.substr(message + 2);
        // Each rfind with position 0 asks whether the text starts with the prefix. Failures are
        // kept as well, so a failed check shows up as a differing entry and not just as a gap. The
        // group and UDP-port notes reveal an area that did not run or was skipped. The summary
        // starts with "selftest-host: ", matches none of the four and is checked separately.
        if (text.rfind("selftest ok: ", 0) == 0 || text.rfind("SELFTEST FAIL: ", 0) == 0 ||
            text.rfind("selftest: group ", 0) == 0 || text.rfind("selftest: UDP port ", 0) == 0)
            out.push_back(text);
    }
    return out;
}

size_t count_checks() {
    size_t n = 0;
    // The comparison adds 1 or 0. Restricting it to "selftest ok: " keeps the total right even if
    // a note line is ever put into kHostLines.
    for (const std::string& line : kHostLines) n += line.rfind("selftest ok: ", 0) == 0;
    return n;
}

uint32_t le32(const std::string& b, size_t at) {
    // Each byte passes through uint8_t first, because a plain char may be signed and a byte from
    // 0x80 up would then fill the higher bits with ones. Bytes 80 BB 00 00 give 0x80 + (0xBB << 8)
    // = 128 + 47872 = 48000. The caller has to make sure that at + 3 is inside the string.
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}
int16_t le16(const std::string& b, size_t at) {
    // Put together unsigned and converted to a signed value last, since the audio samples are
    // signed. Bytes 01 E0 give 0xE001 = 57345, which as a 16-bit signed number is 57345 - 65536 =
    // -8191. Needs at + 1 inside the string.
    return int16_t(uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8));
}

TEST(HostSelfTest, EveryCheckPassesInTheGivenOrder) {
    const std::string dir = scratch_dir("selftest-host");
    const std::string log = dir + "/host.log";
    // The log is read after run_runtime has returned with the exit code, so the child has finished
    // writing it.
    const ChildResult r = run_runtime({"--selftest-host", "--log", log});
    // Does not stop the test: when the child fails, the comparison of the lines below is what
    // names the failed check.
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    const std::string text = read_text(log);
    // Comparing whole lists catches a missing, extra, renamed, moved or failed check alike. The
    // full log is printed on a mismatch, since the self-test's other messages may hold the cause.
    EXPECT_EQ(selftest_lines(text), kHostLines) << text;
    // The "] " in front ties the text to the start of a message and the newline to its end, so a
    // longer number or a different label cannot match.
    const std::string summary =
        "] selftest-host: " + std::to_string(count_checks()) + " checks, 0 failed\n";
    EXPECT_NE(text.find(summary), std::string::npos) << text;
    // No other start-up step ran.
    EXPECT_EQ(text.find("OrvandTundra runtime"), std::string::npos) << text;

    // The scratch files stay, and the dump says what the self-test saw.
    const std::string scratch = log + ".selftest";
    // The self-test names its scratch folder after the log file. The script explains the pad
    // checks of group 9: CROSS, UP and L2 are held from the start, CIRCLE comes at 500 and is
    // therefore "not yet" pressed, and "bogus line" is the one that must be reported while the
    // valid lines are kept.
    EXPECT_EQ(read_text(scratch + "/pad-script.txt"),
              "# selftest\n"
              "at 0.00 press CROSS for 100000\n"
              "at 0.00 stick left 0 255 for 100000\n"
              "at 0.00 press L2+UP for 100000\n"
              "at 500 press CIRCLE\n"
              "every 200 from 1000 to 2000 press OPTIONS for 50\n"
              "bogus line\n");
    const std::string wav = read_bytes(scratch + "/audio-dump.port1.wav");
    // A header of 44 bytes, then four buffers of 256 frames with two channels of two bytes: 4 *
    // 256 * 4 = 4096. This must stop the test on a mismatch, because everything below reads at
    // fixed offsets.
    ASSERT_EQ(wav.size(), 44u + 4096u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // A RIFF size counts the bytes after its own field, so the first 8 are left out: 44 + 4096 - 8
    // = 36 + 4096 = 4132.
    EXPECT_EQ(le32(wav, 4), 36u + 4096u);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    // In this 44-byte PCM header the channel count is at offset 22, the sample rate at 24 and the
    // bits per sample at 34. Together they give the 4-byte frame that the loop below steps by.
    EXPECT_EQ(le16(wav, 22), 2);
    EXPECT_EQ(le32(wav, 24), 48000u);
    EXPECT_EQ(le16(wav, 34), 16);
    EXPECT_EQ(wav.substr(36, 4), "data");
    // The data size follows the "data" tag and counts sample bytes without the header. The samples
    // begin directly after it, at offset 44.
    EXPECT_EQ(le32(wav, 40), 4096u);
    // 4096 data bytes at 4 bytes a frame are 1024 frames, so every sample of the dump is compared.
    for (size_t frame = 0; frame < 1024; ++frame) {
        // Left: 0.5 sin(2 pi i / 128); right: -0.25, each scaled by 32767 and truncated.
        const double left = 0.5 * std::sin(6.283185307179586 * double(frame % 256) / 128.0);
        // The sine starts again with each 256-frame buffer, and as its period is 128 frames, each
        // buffer holds two whole periods and joins the next one smoothly. Frame 32 is a peak: 0.5
        // * 32767 = 16383.5, stored as 16383. Truncation loses less than one step, which the
        // tolerance of 1.0 covers.
        ASSERT_NEAR(le16(wav, 44 + 4 * frame), left * 32767.0, 1.0) << "frame " << frame;
        // The right sample lies two bytes after the left one. -0.25 * 32767 = -8191.75, and
        // dropping the fraction gives -8191, where rounding would give -8192. Exact equality
        // therefore also pins the way of conversion. The first wrong frame ends the test, which
        // avoids up to a thousand messages for one cause.
        ASSERT_EQ(le16(wav, 44 + 4 * frame + 2), -8191) << "frame " << frame;
    }
}

// A UDP port of 127.0.0.1 held by this process so that no other socket can
// share it (a Windows socket with SO_REUSEADDR could otherwise take it over).
class HeldPort {
public:
    // Takes the port at once and keeps it for the lifetime of the object. Failure is not thrown
    // but left in held(), which the caller has to check before relying on the port being taken.
    explicit HeldPort(uint16_t port) {
        WSADATA data;
        // Winsock has to be started in this process before the first socket call. The destructor
        // makes the matching WSACleanup call.
        WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        BOOL on = TRUE;
        // The option has to be set before bind, since it decides how the address is claimed.
        setsockopt(socket_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        // Port and address are stored in network byte order. 48731 is 0xBE5B, so the bytes BE 5B
        // must lie in memory in that order; without the conversion a little-endian machine would
        // bind a different port.
        at.sin_port = htons(port);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // False when another program already has the port, and also when no socket could be
        // created, because bind on an invalid socket fails.
        held_ = bind(socket_, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    }
    ~HeldPort() {
        // The socket is closed while Winsock is still running, so this order must stay. Closing it
        // frees the port for the tests that follow.
        closesocket(socket_);
        WSACleanup();
    }
    // A copy would close the same socket a second time and call WSACleanup once too often, so
    // copying is ruled out.
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    bool held() const { return held_; }

private:
    SOCKET socket_ = INVALID_SOCKET;
    bool held_ = false;
};

// The host lines with the checks from `first` to `last` (inclusive) replaced
// by one skip line.
std::vector<std::string> with_skip(const std::string& first, const std::string& last,
                                   const std::string& skip) {
    // Works on a copy of the list and leaves kHostLines as it is. For port 48731 three lines go
    // and one comes in, so the result is two entries shorter than the full list.
    std::vector<std::string> out;
    bool skipping = false;
    for (const std::string& line : kHostLines) {
        // `first` and `last` are given without "selftest ok: ", which is added here. A name that
        // matches no line leaves the list unchanged, and the length assertion in the test then
        // reports it.
        if (line == "selftest ok: " + first) {
            skipping = true;
            out.push_back(skip);
        }
        // The order of the three steps makes both ends inclusive: skipping starts before this
        // line, so the first check is left out, and stops after it, so the last one is left out
        // too. With `first` equal to `last`, exactly one check would be replaced. If `last` were
        // not found, everything after `first` would be missing.
        if (!skipping) out.push_back(line);
        if (line == "selftest ok: " + last) skipping = false;
    }
    return out;
}

// One occupied port and its effect on the log. `first` and `last` are check names as they stand in
// kHostLines but without the prefix, `skip` is the complete message that takes their place, and
// `skipped` is the number of checks from `first` to `last`, both included. The number is written
// out by hand so that it can be held against the list.
struct HeldPortCase {
    uint16_t port;
    const char* first;
    const char* last;
    const char* skip;
    size_t skipped;
};

// Has no state of its own; it exists to hand one HeldPortCase to each run of the test.
class HostSelfTestHeldPort : public testing::TestWithParam<HeldPortCase> {};

TEST_P(HostSelfTestHeldPort, SkipsTheChecksOfThatPortWithOneLine) {
    const HeldPortCase& c = GetParam();
    // Has to be a named object: it lives to the end of the test and so holds the port for as long
    // as the child runs. An unnamed temporary would give the port back at once.
    const HeldPort hold(c.port);
    // Stops here if the port could not be taken. The child might then see a different situation
    // from the one this case describes.
    ASSERT_TRUE(hold.held()) << c.port;
    // The port number in the folder name keeps the logs of the two cases apart.
    const std::string dir = scratch_dir("selftest-held-" + std::to_string(c.port));
    const std::string log = dir + "/host.log";
    const ChildResult r = run_runtime({"--selftest-host", "--log", log});
    // An occupied port is a condition of the machine and not a failed check, so the exit code
    // stays 0.
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    const std::string text = read_text(log);
    const std::vector<std::string> expected = with_skip(c.first, c.last, c.skip);
    // Checks the test's own data before it is used. Replacing `skipped` lines by one shortens the
    // list by skipped - 1, so adding that back must give the full length. A mistyped name or a
    // wrong count fails here and not as a confusing difference in the log.
    ASSERT_EQ(expected.size() + c.skipped - 1, kHostLines.size());
    // Shows more than the skip line: every check before and after the skipped range must still
    // run, pass and keep its place.
    EXPECT_EQ(selftest_lines(text), expected) << text;
    // Skipped checks count neither as run nor as failed.
    const std::string summary = "] selftest-host: " + std::to_string(count_checks() - c.skipped) +
                                " checks, 0 failed\n";
    EXPECT_NE(text.find(summary), std::string::npos) << text;
}

// The range for port 48731 covers sending, receiving and the sender's address, 3 checks. The one
// for 48737 runs from binding two P2P sockets to one real port up to releasing that port, 7
// checks. Creating the two P2P sockets comes before that range and is still expected to pass. When
// a socket check in kHostLines is renamed or added within a range, the names and counts here must
// follow.
INSTANTIATE_TEST_SUITE_P(
        Ports, HostSelfTestHeldPort,
        testing::Values(
                HeldPortCase{48731, "net: a datagram is sent to the peer socket",
                             "net: the sender address is translated back into the console layout",
                             "selftest: UDP port 48731 could not be bound on this host; the "
                             "loopback datagram check was skipped",
                             3},
                HeldPortCase{48737,
                             "net: two P2P sockets share one real UDP port with different virtual "
                             "ports",
                             "net: closing the last P2P socket on a UDP port releases the real "
                             "port",
                             "selftest: UDP port 48737 could not be bound on this host; the "
                             "virtual-port checks were skipped",
                             7}));

TEST(HostSelfTest, NeedsNoBootFile) {
    const std::string dir = scratch_dir("selftest-boot");
    const std::string log = dir + "/host.log";
    // The test never creates missing.bin, so the run can succeed only if the absent boot file does
    // not matter to the self-test. The boot option comes first on the command line and must not
    // win over the self-test.
    const ChildResult r =
        run_runtime({"--boot", dir + "/missing.bin", "--selftest-host", "--log", log});
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    const std::string text = read_text(log);
    // Leaves the total open, as the exact number is already checked by the test of the complete
    // list.
    EXPECT_NE(text.find(" checks, 0 failed\n"), std::string::npos) << text;
    // Looks for the word anywhere in the log, so a complaint about the boot file is noticed even
    // when the checks themselves pass.
    EXPECT_EQ(text.find("FATAL"), std::string::npos) << text;
}

TEST(OrnetSelfTest, WithoutAnOnlineLibraryRunsNoCheck) {
    const std::string dir = scratch_dir("selftest-ornet");
    const std::string log = dir + "/ornet.log";
    // The last self-test option wins.
    const ChildResult r = run_runtime({"--selftest-host", "--selftest-ornet", "--log", log});
    // Having nothing to check counts as success, so a runtime without the online library still
    // exits with 0.
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    const std::string text = read_text(log);
    // The label proves which option took effect, because the host self-test would have written
    // "selftest-host" here. Zero checks is the counterpart of the 9 that harness_test.cpp sees
    // with its fake provider.
    EXPECT_NE(text.find("] selftest-ornet: 0 checks, 0 failed\n"), std::string::npos) << text;
    // No check line may appear, neither passed nor failed, and no group note either: a missing
    // library must not be reported as failed symbols.
    EXPECT_TRUE(selftest_lines(text).empty()) << text;
}

} // namespace
