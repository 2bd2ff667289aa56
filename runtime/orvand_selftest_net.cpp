// Groups 10-20 of the host self-test: trophies, sockets, NP, matching, rooms,
// signaling, WebAPI, score and the error dialog, called through the host
// tables as the game calls them. The network layer's online switch is
// flipped here; every group leaves it offline.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "runtime/orvand_net.h"
#include "runtime/orvand_os.h"
#include "runtime/orvand_platform.h"
#include "runtime/orvand_platform_matching.h"
#include "runtime/orvand_platform_services.h"
#include "runtime/orvand_rooms.h"
#include "runtime/orvand_selftest_support.h"

namespace {

// Sets the first argument of rt_net_configure to 1 or 0 and leaves the second at 0. A group that
// goes online goes offline again before it ends, and the early returns for unavailable functions
// come before the switch, so the next group starts from a known state.
void set_online(bool online) {
    rt_net_configure(online ? 1 : 0, 0);
}

// ---------------------------------------------------------------------------
// Guest-convention callbacks and their records. Library threads write some of
// them, so the checks read them through volatile accesses; the callbacks hold
// no locals that need clean-up.

struct NpStateRecord {
    // Raised as the last step of the callback, after the other fields are stored. Volatile
    // accesses keep their order in the compiled code, so a check waits for this count first and
    // reads the rest afterwards.
    int calls;
    int32_t user;
    int32_t state;
    void* userdata;
    char np_id[20];
};
// Starts zeroed and is not reset between checks. A check therefore remembers `calls` beforehand
// and compares with that value plus one, not with an absolute number.
volatile NpStateRecord g_np_state{};

// The attribute makes the function take its arguments the System V way whatever the host
// compiler's default is; without it the parameters could be read from the wrong registers. A null
// np_id is stored as 20 zero bytes, which the later test of the first byte reports as a failure.
__attribute__((sysv_abi)) void on_np_state(int32_t user, int32_t state, const NpId* np_id,
                                           void* userdata) {
    g_np_state.user = user;
    g_np_state.state = state;
    g_np_state.userdata = userdata;
    // The target array is volatile, so the bytes are assigned one at a time; std::memcpy does not
    // accept a volatile destination.
    for (int i = 0; i < 20; ++i)
        g_np_state.np_id[i] = np_id ? reinterpret_cast<const char*>(np_id)[i] : 0;
    // Kept last, because the count announces that the record is complete. It is a separate read
    // and write, not an atomic step, so the record counts on one callback running at a time.
    g_np_state.calls = g_np_state.calls + 1;
}

// ---------------------------------------------------------------------------
// 10. Trophies

constexpr int32_t kPlatinumUntouched = 0x1234;

} // namespace

// Walks one context and one handle through the trophy calls: unlock before registration,
// registration, then unlock with one bad argument at a time. The `have(...) &&` in front of each
// call turns an unavailable function into a failed check instead of a call through a null pointer.
// The order matters, since the same unlock call is expected to answer differently before and after
// RegisterContext.
void selftest_group_trophies(const char*) {
    GUEST(create_context, "sceNpTrophyCreateContext", trophy_create_context);
    GUEST(create_handle, "sceNpTrophyCreateHandle", trophy_create_handle);
    GUEST(destroy_context, "sceNpTrophyDestroyContext", trophy_destroy_context);
    GUEST(destroy_handle, "sceNpTrophyDestroyHandle", trophy_destroy_handle);
    GUEST(register_context, "sceNpTrophyRegisterContext", trophy_register_context);
    GUEST(unlock, "sceNpTrophyUnlockTrophy", trophy_unlock);

    // Both ids start at -1 and are passed on even when the check that creates them fails, so one
    // failed creation can bring further failed checks with it.
    int32_t context = -1;
    int32_t handle = -1;
    ST_CHECK(have(create_context) && create_context(&context, kNpUser, 0, 0) == 0,
             "trophy: context created (bookkeeping only)");
    ST_CHECK(have(create_handle) && create_handle(&handle) == 0, "trophy: handle created");
    int32_t platinum = kPlatinumUntouched;
    // Has to come before RegisterContext. The arguments are the same as in the later call that
    // expects INVALID_TROPHY_ID, so the missing registration is the one difference between the two
    // answers.
    ST_CHECK(have(unlock) && unlock(context, handle, 1, &platinum) == TROPHY_ERR_NOT_REGISTERED,
             "trophy: unlock before RegisterContext reports NOT_REGISTERED");
    ST_CHECK(have(register_context) && register_context(context, handle, 0) == 0,
             "trophy: RegisterContext registers the EMPTY set (logged as limited support)");
    // The && order makes the call first and looks at `platinum` afterwards. The variable still
    // holds 0x1234 from its initialisation, so a write of some other value, even a plausible "no
    // platinum" one, makes the check fail.
    ST_CHECK(have(unlock) &&
                     unlock(context, handle, 1, &platinum) == TROPHY_ERR_INVALID_TROPHY_ID &&
                     platinum == kPlatinumUntouched,
             "trophy: unlock answers INVALID_TROPHY_ID (empty set) and leaves platinumId "
             "untouched");
    // Context, handle and trophy id are those of the check above, which answered
    // INVALID_TROPHY_ID. Getting INVALID_ARGUMENT here shows that the null pointer is reported
    // ahead of the trophy lookup.
    ST_CHECK(have(unlock) && unlock(context, handle, 1, nullptr) == TROPHY_ERR_INVALID_ARGUMENT,
             "trophy: unlock with a NULL platinumId is an INVALID_ARGUMENT");
    // Adds 100 to the real id to get one that was not handed out here; a context id of 1 gives
    // 101. The trophy id would be refused as well, so the bad context must be reported first.
    ST_CHECK(have(unlock) &&
                     unlock(context + 100, handle, 1, &platinum) == TROPHY_ERR_INVALID_CONTEXT,
             "trophy: unlock with a bad context is INVALID_CONTEXT");
    // Clean-up in the reverse order of creation, the handle before the context. The results are
    // not checked.
    if (have(destroy_handle)) destroy_handle(handle);
    if (have(destroy_context)) destroy_context(context);
}

// ---------------------------------------------------------------------------
// 11. Sockets

namespace {

// Fixed, so that the sender knows the peer's address in advance. Another program may hold the
// port, in which case plain_datagrams logs a line and skips its checks. That log line spells out
// 48731, so the number and the text have to change together.
constexpr uint16_t kLoopbackPeerPort = 48731;
// The real UDP port shared by the P2P sockets in virtual_ports. It differs from kLoopbackPeerPort,
// so a conflict on one port does not make both sets of checks skip.
constexpr uint16_t kVirtualPortsPort = 48737;
// On a little-endian machine 0x0100007F lies in memory as 7F 00 00 01, the order in which the
// address goes onto the wire. It must not be passed through a byte swap again.
constexpr uint32_t kLoopback = 0x0100007F; // 127.0.0.1, network byte order
// Used for one call, which must be refused because of the family; no IPv6 traffic is attempted.
constexpr int32_t kFamilyInet6 = 28;
constexpr int32_t kProtoUdp = 17;
constexpr int32_t kProtoTcp = 6;
// The two virtual ports differ from each other and from the 0 that plain datagram sockets put into
// the same address field.
constexpr uint16_t kVportA = 1;
constexpr uint16_t kVportB = 2;

// Network byte order of a port (the guest's htons is checked, not used).
uint16_t swap16(uint16_t v) {
    // For 0x1234 the operands are promoted to int, so the OR gives 0x123412, and the cast drops
    // the upper part to leave 0x3412. Swapping twice restores the value, so the one function
    // converts in both directions.
    return uint16_t(v << 8 | v >> 8);
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Builds a console-layout address on 127.0.0.1. Both ports are given in host order and swapped
// here: 48731 is 0xBE5B and is stored as 0x5BBE. Port 0 lets the system choose a port when the
// address is used for a bind. The remaining fields stay zero through the empty initialiser.
SceNetSockaddrIn loopback(uint16_t port, uint16_t vport) {
    SceNetSockaddrIn a{};
    a.sin_len = sizeof a;
    a.sin_family = SCE_NET_AF_INET;
    a.sin_port = swap16(port);
    a.sin_addr = kLoopback;
    a.sin_vport = swap16(vport);
    return a;
}

// The socket functions as found through the host tables, bundled so that the socket group and the
// rooms group can share the helpers below. Both groups fill it by position, so the member order
// must match those initialisers: errno cell, socket, bind, sendto, recvfrom, close.
struct NetFns {
    decltype(&net_errno_loc) errno_loc;
    decltype(&net_socket) socket;
    decltype(&net_bind) bind;
    decltype(&net_sendto) sendto;
    decltype(&net_recvfrom) recvfrom;
    decltype(&net_socket_close) close;
};

// -1 with `errno_value` in the guest's errno cell.
bool fails_with(const NetFns& n, int32_t rc, int errno_value) {
    // The network call is written as the `rc` argument, so it has finished before the errno cell
    // is read here. Both conditions count: a matching value left over from an earlier failure does
    // not pass when the call itself returned something other than -1. The cell is per thread, so
    // call and test must run on the same thread.
    return rc == -1 && *n.errno_loc() == errno_value;
}

// Reduces the bind to success or failure and drops the errno value. It serves where a busy port is
// an acceptable outcome; the check that wants EADDRINUSE calls bind directly.
bool bind_to(const NetFns& n, int32_t socket, uint16_t port, uint16_t vport) {
    const SceNetSockaddrIn at = loopback(port, vport);
    return n.bind(socket, &at, sizeof at) == 0;
}

// Polls a receive every 1 ms, at most `tries` times; the length or -1.
int32_t receive(const NetFns& n, int32_t socket, void* buffer, size_t size,
                SceNetSockaddrIn* from, int tries) {
    // With nothing arriving, 200 tries take at least 200 ms, as each failed try sleeps 1 ms or
    // more. An error of whatever kind is retried, not just EAGAIN, so a broken socket shows up as
    // -1 after the full wait.
    for (int i = 0; i < tries; ++i) {
        // Set anew for each try, because recvfrom gets a pointer to it and may change it. The call
        // needs the full size of the address buffer on entry.
        uint32_t length = sizeof *from;
        const int32_t got = n.recvfrom(socket, buffer, size, SCE_NET_MSG_DONTWAIT, from, &length);
        // A length of 0 is a result too, namely an empty datagram, and ends the polling. The
        // callers compare with the exact length they sent, so it does not pass for their message.
        if (got >= 0) return got;
        sleep_ms(1);
    }
    return -1;
}

// Sends one datagram from `first` to a new peer socket and inspects what arrives. The caller must
// have bound `first` already, since the last check compares the reported sender with that socket's
// real port.
void plain_datagrams(const NetFns& n, int32_t first) {
    const int32_t peer = n.socket("selftest-peer", SCE_NET_AF_INET, SCE_NET_SOCK_DGRAM, kProtoUdp);
    ST_CHECK(peer > 0, "net: a second socket is created");
    // A failed bind is logged and not counted as a failed check, because it may be due to another
    // program on this machine. The peer may exist without being bound, so it is closed before
    // leaving.
    if (peer <= 0 || !bind_to(n, peer, kLoopbackPeerPort, 0)) {
        rt_logf("selftest: UDP port 48731 could not be bound on this host; the loopback datagram "
                "check was skipped");
        if (peer > 0) n.close(peer);
        return;
    }
    // Fifteen characters and the terminating zero fill the array exactly, so both the send and the
    // receive have to report 16 bytes.
    static const char kMessage[16] = "orvand-selftest";
    const SceNetSockaddrIn to = loopback(kLoopbackPeerPort, 0);
    ST_CHECK(n.sendto(first, kMessage, sizeof kMessage, 0, &to, sizeof to) == 16,
             "net: a datagram is sent to the peer socket");
    char got[64] = {};
    SceNetSockaddrIn from{};
    // Length first, then content: the comparison reads the buffer when the receive has returned
    // the full 16 bytes and not otherwise.
    ST_CHECK(receive(n, peer, got, sizeof got, &from, 200) == 16 &&
                     !std::memcmp(got, kMessage, sizeof kMessage),
             "net: the peer socket receives the same datagram");
    // `first` was bound to port 0, so its number was chosen by the system and has to be asked for.
    // The address field is in network order and is swapped before the comparison.
    ST_CHECK(from.sin_family == SCE_NET_AF_INET &&
                     swap16(from.sin_port) == rt_net_socket_port(first),
             "net: the sender address is translated back into the console layout");
    n.close(peer);
}

// Takes two P2P sockets through one real UDP port: `a` binds virtual port 1, `b` binds 2, a third
// socket is refused port 1, and a datagram from `a` must reach `b` alone. At the end a plain
// socket binds the same number, which works once the P2P sockets have let go of it.
void virtual_ports(const NetFns& n) {
    const int32_t a = n.socket("p2p-a", SCE_NET_AF_INET, SCE_NET_SOCK_DGRAM_P2P, 0);
    const int32_t b = n.socket("p2p-b", SCE_NET_AF_INET, SCE_NET_SOCK_DGRAM_P2P, 0);
    ST_CHECK(a > 0 && b > 0 && a != b, "net: two P2P sockets are created");
    // This first bind is the one that may clash with another program on the host, so its failure
    // skips the checks. Once it has succeeded, a failing bind of `b` is counted as a real failure.
    if (a <= 0 || b <= 0 || !bind_to(n, a, kVirtualPortsPort, kVportA)) {
        rt_logf("selftest: UDP port %u could not be bound on this host; the virtual-port checks "
                "were skipped",
                unsigned(kVirtualPortsPort));
        if (a > 0) n.close(a);
        if (b > 0) n.close(b);
        return;
    }
    ST_CHECK(bind_to(n, b, kVirtualPortsPort, kVportB),
             "net: two P2P sockets share one real UDP port with different virtual ports");
    // Repeats the exact pair that `a` holds, real port 48737 with virtual port 1. The same real
    // port with virtual port 2 was accepted just before, so the refusal is about the virtual port.
    const int32_t dup = n.socket("p2p-dup", SCE_NET_AF_INET, SCE_NET_SOCK_DGRAM_P2P, 0);
    const SceNetSockaddrIn taken = loopback(kVirtualPortsPort, kVportA);
    ST_CHECK(dup > 0 && fails_with(n, n.bind(dup, &taken, sizeof taken), SCE_NET_EADDRINUSE),
             "net: binding a virtual port that is already in use reports EADDRINUSE");
    // Closed although its bind was refused, so that no extra P2P socket is left when the release
    // of the real port is tested below.
    if (dup > 0) n.close(dup);
    // Twenty characters and the terminating zero make 21 bytes, a length different from the 16 of
    // the plain datagram test.
    static const char kMessage[21] = "orvand-selftest-p2p!";
    const SceNetSockaddrIn to_b = loopback(kVirtualPortsPort, kVportB);
    // Sender and receiver share the address and the real port, so the virtual port 2 in `to_b` is
    // all that says which socket the datagram is for.
    ST_CHECK(n.sendto(a, kMessage, sizeof kMessage, 0, &to_b, sizeof to_b) == 21,
             "net: a P2P datagram is sent to another virtual port on the same port");
    char got[64] = {};
    SceNetSockaddrIn from{};
    ST_CHECK(receive(n, b, got, sizeof got, &from, 300) == 21 &&
                     !std::memcmp(got, kMessage, sizeof kMessage),
             "net: the addressed virtual port receives the datagram");
    ST_CHECK(swap16(from.sin_vport) == kVportA,
             "net: the sender's virtual port is reported back in the address");
    // Gives a wrongly delivered copy time to arrive. Without the pause, EAGAIN on `a` could simply
    // mean that the datagram was still on its way.
    sleep_ms(20);
    uint32_t length = sizeof from;
    ST_CHECK(fails_with(n, n.recvfrom(a, got, sizeof got, SCE_NET_MSG_DONTWAIT, &from, &length),
                        SCE_NET_EAGAIN),
             "net: the other virtual port on the same UDP port received nothing");
    n.close(a);
    n.close(b);
    // Must follow both closes, because `a` and `b` share the real port. The new socket is a plain
    // datagram socket with virtual port 0, so its bind needs the real port for itself.
    const int32_t after = n.socket("after-p2p", SCE_NET_AF_INET, SCE_NET_SOCK_DGRAM, kProtoUdp);
    ST_CHECK(after > 0 && bind_to(n, after, kVirtualPortsPort, 0),
             "net: closing the last P2P socket on a UDP port releases the real port");
    if (after > 0) n.close(after);
}

} // namespace

// Runs from offline to online and back. The offline refusal comes first, then error cases and one
// plain socket from creation to a double close, then the P2P checks. `first` must stay open and
// bound until plain_datagrams has used it as the sender.
void selftest_group_sockets(const char*) {
    GUEST(errno_loc, "sceNetErrnoLoc", net_errno_loc);
    GUEST(htons, "sceNetHtons", net_htons);
    GUEST(init, "sceNetInit", net_init);
    GUEST(socket, "sceNetSocket", net_socket);
    GUEST(bind, "sceNetBind", net_bind);
    GUEST(sendto, "sceNetSendto", net_sendto);
    GUEST(recvfrom, "sceNetRecvfrom", net_recvfrom);
    GUEST(setsockopt, "sceNetSetsockopt", net_setsockopt);
    GUEST(abort_socket, "sceNetSocketAbort", net_socket_abort);
    GUEST(close, "sceNetSocketClose", net_socket_close);
    GUEST(ctl_state, "sceNetCtlGetState", netctl_get_state);
    if (!have(errno_loc, htons, init, socket, bind, sendto, recvfrom, setsockopt, abort_socket,
              close, ctl_state)) {
        // One missing function ends the group with a single failed check. It carries the text of
        // the group's first regular check, so a failure under that name can also mean that some
        // other function of the list was not found.
        ST_CHECK(false, "net: sceNetErrnoLoc returns a per-thread errno cell");
        return;
    }
    const NetFns n{errno_loc, socket, bind, sendto, recvfrom, close};
    ST_CHECK(errno_loc() != nullptr, "net: sceNetErrnoLoc returns a per-thread errno cell");
    ST_CHECK(htons(0x1234) == 0x3412, "net: htons swaps byte order");
    ST_CHECK(init() == 0, "net: library initializes");
    // Set explicitly, so that the ENETDOWN check does not depend on the state in which the group
    // was entered.
    set_online(false);
    ST_CHECK(fails_with(n, socket("off", SCE_NET_AF_INET, SCE_NET_SOCK_DGRAM, kProtoUdp),
                        SCE_NET_ENETDOWN),
             "net: offline (no --online) socket creation reports ENETDOWN");
    // Starts at -1, so a call that returns 0 without storing a state does not pass for
    // DISCONNECTED.
    int32_t state = -1;
    ST_CHECK(ctl_state(&state) == 0 && state == 0, "net: offline NetCtl reports DISCONNECTED");

    set_online(true);
    const int32_t first = socket("selftest", SCE_NET_AF_INET, SCE_NET_SOCK_DGRAM, kProtoUdp);
    ST_CHECK(first > 0, "net: online datagram socket is created");
    ST_CHECK(fails_with(n, socket("v6", kFamilyInet6, SCE_NET_SOCK_DGRAM, kProtoUdp),
                        SCE_NET_EAFNOSUPPORT),
             "net: an unsupported address family reports EAFNOSUPPORT");
    ST_CHECK(fails_with(n, socket("tcp", SCE_NET_AF_INET, SCE_NET_SOCK_STREAM, kProtoTcp),
                        SCE_NET_EPROTONOSUPPORT),
             "net: a stream socket reports EPROTONOSUPPORT (only datagram sockets exist)");
    // A valid address with port 0. In the first use the unknown id 9999 is the one thing wrong, so
    // EBADF can be traced to it; the second use binds `first` to a port picked by the system.
    const SceNetSockaddrIn any_port = loopback(0, 0);
    ST_CHECK(fails_with(n, bind(9999, &any_port, sizeof any_port), SCE_NET_EBADF),
             "net: an operation on an unknown socket reports EBADF");
    ST_CHECK(first > 0 && bind(first, &any_port, sizeof any_port) == 0,
             "net: socket binds to the loopback address");
    const int32_t on = 1;
    // Has to come before the next receive, which passes no flags. That receive returns EAGAIN at
    // once because of this option; on a blocking socket with nothing queued it would wait and hold
    // up the self-test.
    ST_CHECK(setsockopt(first, SCE_NET_SOL_SOCKET, SCE_NET_SO_NBIO, &on, sizeof on) == 0,
             "net: SO_NBIO is accepted");
    char buffer[64];
    SceNetSockaddrIn from{};
    uint32_t length = sizeof from;
    ST_CHECK(fails_with(n, recvfrom(first, buffer, sizeof buffer, 0, &from, &length),
                        SCE_NET_EAGAIN),
             "net: a non-blocking receive with nothing queued reports EAGAIN (the console's "
             "value 35)");
    // Placed after the empty-queue check and before the abort and close, as it needs `first` bound
    // and open.
    plain_datagrams(n, first);
    ST_CHECK(abort_socket(first, 0) == 0, "net: socketAbort is accepted for an open socket");
    ST_CHECK(close(first) == 0, "net: socket closes");
    // No socket is created between the two closes, so the number cannot have been given to a new
    // socket and the second close meets a stale id.
    ST_CHECK(fails_with(n, close(first), SCE_NET_EBADF),
             "net: closing the same socket twice reports EBADF");
    // Set back to -1 because the offline query above left 0, and 0 is an accepted answer here as
    // well. Without the reset a call that stores nothing would pass.
    state = -1;
    ST_CHECK(ctl_state(&state) == 0 && (state == NETCTL_STATE_IPOBTAINED || state == 0),
             "net: online NetCtl reports IP obtained (or disconnected when this host has no "
             "address)");
    virtual_ports(n);
    set_online(false);
}

// ---------------------------------------------------------------------------
// 12. NP state

void selftest_group_np_state(const char*) {
    GUEST(register_cb, "sceNpRegisterStateCallback", np_register_state_cb);
    GUEST(unregister_cb, "sceNpUnregisterStateCallback", np_unregister_state_cb);
    GUEST(check_callback, "sceNpCheckCallback", np_check_callback);
    GUEST(get_state, "sceNpGetState", np_get_state);
    GUEST(get_online_id, "sceNpGetOnlineId", np_get_online_id);

    // Online before the callback is registered, so that the state waiting to be delivered is
    // SIGNED_IN.
    set_online(true);
    // Its address alone matters: it is handed over as userdata and compared with what the callback
    // receives. Being static, it stays valid after the group has returned.
    static int userdata_marker;
    void* const userdata = &userdata_marker;
    ST_CHECK(have(register_cb) && register_cb(nullptr, userdata) == NP_INVALID_ARG,
             "np: registering a NULL state callback is an INVALID_ARGUMENT");
    // The refused NULL registration above must not occupy the slot, otherwise this one would
    // answer ALREADY_REGISTERED.
    ST_CHECK(have(register_cb) && register_cb(&on_np_state, userdata) == 0,
             "np: a state callback is registered");
    ST_CHECK(have(register_cb) &&
                     register_cb(&on_np_state, userdata) == NP_ERR_CALLBACK_ALREADY_REGISTERED,
             "np: registering a second state callback reports ALREADY_REGISTERED");
    // Delivery takes place inside sceNpCheckCallback, on the calling thread, so the count is
    // compared right after the call with no waiting. The starting value is read after
    // registration, so a callback run during registration itself would not be counted as the
    // delivery.
    const int before = g_np_state.calls;
    ST_CHECK(have(check_callback) && check_callback() == 0 && g_np_state.calls == before + 1,
             "np: sceNpCheckCallback delivers the pending state once");
    ST_CHECK(g_np_state.state == NP_STATE_SIGNED_IN && g_np_state.user == kNpUser &&
                     g_np_state.userdata == userdata,
             "np: the callback receives SIGNED_IN, the local user id and its own userdata");
    // Tests that a name is present, not which one. A null id would have been recorded as zeros and
    // would fail here.
    ST_CHECK(g_np_state.np_id[0] != 0,
             "np: the callback receives an NP id carrying the local online id");
    // The expected count is still `before + 1`, the value from the first delivery. A repeated
    // report would raise it to `before + 2`.
    ST_CHECK(have(check_callback) && check_callback() == 0 && g_np_state.calls == before + 1,
             "np: a second sceNpCheckCallback does not repeat an unchanged state");
    int32_t state = -1;
    ST_CHECK(have(get_state) && get_state(kNpUser, &state) == 0 && state == NP_STATE_SIGNED_IN,
             "np: online, sceNpGetState reports SIGNED_IN");
    NpOnlineId id{};
    // Fills the structure with 0x7F, so that the zero in `term` must have been written by the call
    // and is not left over from the initialisation.
    std::memset(&id, 0x7F, sizeof id);
    ST_CHECK(have(get_online_id) && get_online_id(kNpUser, &id) == 0 && id.data[0] != 0 &&
                     id.term == 0,
             "np: the online id is returned, 16 characters and terminated");
    ST_CHECK(have(get_state) && get_state(kNpUser + 41, &state) == NP_USER_NOT_FOUND,
             "np: an unknown user reports USER_NOT_FOUND");
    // Comes before the switch to offline, so this group's callback is no longer registered when
    // the state changes to signed out.
    ST_CHECK(have(unregister_cb) && unregister_cb() == 0, "np: the state callback is unregistered");
    set_online(false);
    // Offline, the two queries differ in form. sceNpGetState still succeeds and delivers
    // SIGNED_OUT as the state, whereas sceNpGetOnlineId has no name to give and returns the
    // SIGNED_OUT error itself.
    state = -1;
    ST_CHECK(have(get_state) && get_state(kNpUser, &state) == 0 && state == NP_STATE_SIGNED_OUT,
             "np: offline, sceNpGetState reports SIGNED_OUT");
    ST_CHECK(have(get_online_id) && get_online_id(kNpUser, &id) == NP_SIGNED_OUT,
             "np: offline, the online id reports SIGNED_OUT");
}

// ---------------------------------------------------------------------------
// 13. Matching

namespace {

// The latest context report, overwritten by the next one. The count tells whether a new report has
// arrived; the fields alone cannot, since two reports may be identical.
struct M2ContextRecord {
    int calls;
    uint16_t ctx;
    uint16_t event;
    uint8_t cause;
    int32_t error;
    void* userdata;
};
volatile M2ContextRecord g_m2_context{};

// Reached in two ways: some time after ContextStart has returned, and during ContextStop before it
// returns. The checks therefore wait after a start but read the record at once after a stop.
__attribute__((sysv_abi)) void on_m2_context(uint16_t ctx, uint16_t event, uint8_t cause,
                                             int32_t error, void* userdata) {
    g_m2_context.ctx = ctx;
    g_m2_context.event = event;
    g_m2_context.cause = cause;
    g_m2_context.error = error;
    g_m2_context.userdata = userdata;
    g_m2_context.calls = g_m2_context.calls + 1;
}

// The three world fields change with a GET_WORLD_INFO_LIST answer and keep their old values
// otherwise, so `event` has to be checked along with them.
struct M2RequestRecord {
    int calls;
    uint16_t event;
    int32_t error;
    uint32_t request;
    uint64_t worlds;
    uint32_t first_world;
    uint32_t rooms;
    void* arg;
};
volatile M2RequestRecord g_m2_request{};

// Copies plain values out of the answer, so the checks do not touch `data` after the callback has
// returned. The context id is ignored; an answer is matched by its request id.
__attribute__((sysv_abi)) void on_m2_request(uint16_t, uint32_t request, uint16_t event,
                                             int32_t error, void* data, void* arg) {
    g_m2_request.event = event;
    g_m2_request.error = error;
    g_m2_request.request = request;
    g_m2_request.arg = arg;
    if (event == M2_REQUEST_EVENT_GET_WORLD_INFO_LIST && data) {
        const M2WorldListAnswer* answer = static_cast<const M2WorldListAnswer*>(data);
        g_m2_request.worlds = answer->world_count;
        // Looks at the first entry of the list alone. A null list is recorded as world id 0, which
        // the check for a non-zero id then reports.
        g_m2_request.first_world = answer->worlds ? answer->worlds->world_id : 0;
        g_m2_request.rooms = answer->worlds ? answer->worlds->rooms : 0;
    }
    g_m2_request.calls = g_m2_request.calls + 1;
}

constexpr int kPollMs = 10;
// How long a report that must not come is waited for. It is spent in full on each use of `stays`,
// so it trades running time against noticing a late callback.
constexpr int kQuietMs = 150;
constexpr int kAnswerWaitMs = 2000;
constexpr uint16_t kLocalServer = 1;
constexpr uint16_t kOtherServer = 2;
// Ids start at 1 and a fifth context is refused, so 9 cannot belong to a context made in this
// group.
constexpr uint16_t kUnknownContext = 9;

// Polls a callback counter every 10 ms until it reaches `target`.
bool wait_calls(const volatile int& calls, int target) {
    // At most 2000 / 10 = 200 rounds, so the wait lasts about 2 s or a little more when nothing
    // comes. The counter is taken as a reference to volatile and read from memory each round; a
    // plain int copy would never change.
    for (int waited = 0; calls < target && waited < kAnswerWaitMs; waited += kPollMs)
        sleep_ms(kPollMs);
    // More calls than expected pass as well. Where exactly one is required, the caller adds
    // `stays` with the same target.
    return calls >= target;
}

// The counter after a quiet wait of 150 ms still reads `expected`.
bool stays(const volatile int& calls, int expected) {
    sleep_ms(kQuietMs);
    return calls == expected;
}

// Two distinct addresses, handed over as userdata and as request argument. They are compared and
// not dereferenced here, and they show that the callback gets back the pointer that was given.
int g_m2_userdata_marker;
int g_m2_arg_marker;

} // namespace

// Tests context creation, start, stop, abort and slot reuse, then the world list. It ends with the
// library initialised, context 1 stopped but alive and on_m2_context registered, and the rooms
// group builds on all three. Ending this group with a Terminate would break that one.
void selftest_group_matching(const char*) {
    GUEST(initialize, "sceNpMatching2Initialize", m2_initialize);
    GUEST(create, "sceNpMatching2CreateContext", m2_create_context);
    GUEST(destroy, "sceNpMatching2DestroyContext", m2_destroy_context);
    GUEST(register_context_cb, "sceNpMatching2RegisterContextCallback",
          m2_register_context_callback);
    GUEST(register_room_cb, "sceNpMatching2RegisterRoomEventCallback",
          m2_register_room_event_callback);
    GUEST(start, "sceNpMatching2ContextStart", m2_context_start);
    GUEST(stop, "sceNpMatching2ContextStop", m2_context_stop);
    GUEST(abort_start, "sceNpMatching2AbortContextStart", m2_abort_context_start);
    GUEST(server_id, "sceNpMatching2GetServerId", m2_get_server_id);
    const bool exported = have(initialize, create, destroy, register_context_cb, register_room_cb,
                               start, stop, abort_start, server_id);
    ST_CHECK(exported, "m2: the context functions are exported");
    if (!exported) return;

    NpId me{};
    local_online_id(&me.handle);
    M2CreateContextParam param{};
    param.np_id = &me;
    uint16_t ctx1 = 0;
    // The parameter block is complete here, so the missing Initialize is the one reason to refuse.
    // This must stay ahead of the Initialize call below.
    ST_CHECK(create(&param, &ctx1) == M2_ERR_NOT_INITIALIZED,
             "m2: CreateContext before Initialize reports NOT_INITIALIZED");
    ST_CHECK(initialize(nullptr) == 0, "m2: Initialize");
    ST_CHECK(create(nullptr, &ctx1) == M2_ERR_INVALID_ARGUMENT &&
                     create(&param, nullptr) == M2_ERR_INVALID_ARGUMENT,
             "m2: CreateContext with a NULL parameter or id pointer reports INVALID_ARGUMENT");
    // The exact id matters beyond this check: the rooms group uses context 1 without creating it.
    ST_CHECK(create(&param, &ctx1) == 0 && ctx1 == 1,
             "m2: CreateContext returns a context id from 1");
    uint16_t ctx2 = 0;
    ST_CHECK(create(&param, &ctx2) == 0 && ctx2 != ctx1,
             "m2: a second context gets a different id");
    uint16_t server = 0;
    ST_CHECK(server_id(ctx1, &server) == 0 && server == kLocalServer,
             "m2: GetServerId reports the one local server");
    ST_CHECK(server_id(kUnknownContext, &server) == M2_ERR_INVALID_CONTEXT_ID,
             "m2: an unknown context id reports INVALID_CONTEXT_ID");
    ST_CHECK(register_room_cb(ctx1, &g_m2_arg_marker, nullptr) == 0 &&
                     register_room_cb(kUnknownContext, &g_m2_arg_marker, nullptr) ==
                             M2_ERR_INVALID_CONTEXT_ID,
             "m2: a room event callback is accepted for a real context only");
    ST_CHECK(stop(ctx1) == M2_ERR_CONTEXT_NOT_STARTED,
             "m2: stopping a context that never started reports CONTEXT_NOT_STARTED");
    ST_CHECK(abort_start(ctx1) == M2_ERR_CONTEXT_NOT_STARTED,
             "m2: aborting a start that is not pending reports CONTEXT_NOT_STARTED");
    void* const userdata = &g_m2_userdata_marker;
    ST_CHECK(register_context_cb(&on_m2_context, userdata) == 0,
             "m2: the context callback is registered");

    // Remembered before the start. A callback run inside ContextStart would already show as `calls
    // + 1` in the comparison that follows.
    int calls = g_m2_context.calls;
    ST_CHECK(start(ctx1, 0) == 0, "m2: ContextStart is accepted");
    ST_CHECK(g_m2_context.calls == calls,
             "m2: the start is reported asynchronously, not inside ContextStart");
    // Must come before the wait below, while the report is still outstanding. After the report the
    // same call is tested again and gives the same error for a context that has really started.
    ST_CHECK(start(ctx1, 0) == M2_ERR_CONTEXT_ALREADY_STARTED,
             "m2: a second ContextStart while one is pending reports CONTEXT_ALREADY_STARTED");
    // `wait_calls` shows that a report arrives, `stays` that no second one follows within 150 ms.
    // This also covers the refused second start, which must not produce a report of its own.
    ST_CHECK(wait_calls(g_m2_context.calls, calls + 1) && stays(g_m2_context.calls, calls + 1),
             "m2: the start report arrives once");
    ST_CHECK(g_m2_context.ctx == ctx1 && g_m2_context.event == M2_EVENT_CONTEXT_STARTED &&
                     g_m2_context.cause == M2_CAUSE_CONTEXT_ACTION && g_m2_context.error == 0 &&
                     g_m2_context.userdata == userdata,
             "m2: the report is CONTEXT_STARTED, cause CONTEXT_ACTION, no error, with the game's "
             "userdata");
    ST_CHECK(start(ctx1, 0) == M2_ERR_CONTEXT_ALREADY_STARTED,
             "m2: starting a started context reports CONTEXT_ALREADY_STARTED");
    calls = g_m2_context.calls;
    // No wait here: the stop report must already be recorded when ContextStop returns.
    ST_CHECK(stop(ctx1) == 0 && g_m2_context.calls == calls + 1 &&
                     g_m2_context.event == M2_EVENT_CONTEXT_STOPPED,
             "m2: ContextStop reports CONTEXT_STOPPED");
    ST_CHECK(stop(ctx1) == M2_ERR_CONTEXT_NOT_STARTED,
             "m2: stopping it again reports CONTEXT_NOT_STARTED");

    calls = g_m2_context.calls;
    // The abort follows the start directly, before the asynchronous report is due. The caller then
    // gets a CONTEXT_STOPPED report carrying ABORTED in place of the CONTEXT_STARTED one.
    ST_CHECK(start(ctx2, 0) == 0 && abort_start(ctx2) == 0, "m2: a pending start can be aborted");
    ST_CHECK(wait_calls(g_m2_context.calls, calls + 1) && g_m2_context.ctx == ctx2 &&
                     g_m2_context.event == M2_EVENT_CONTEXT_STOPPED &&
                     g_m2_context.error == M2_ERR_ABORTED,
             "m2: an aborted start reports CONTEXT_STOPPED with ABORTED");
    ST_CHECK(stop(ctx2) == M2_ERR_CONTEXT_NOT_STARTED, "m2: an aborted context is not started");
    calls = g_m2_context.calls;
    // Destroys the context with its start still outstanding. The two steps below then reuse the id
    // and listen: if ctx2 was 2, the new context is 2 as well, and a start report matched by id
    // alone would wrongly reach it.
    ST_CHECK(start(ctx2, 0) == 0 && destroy(ctx2) == 0,
             "m2: a context can be destroyed while its start is pending");
    uint16_t reused = 0;
    ST_CHECK(create(&param, &reused) == 0 && reused == ctx2,
             "m2: the freed slot is reused at once");
    // Waits for the whole quiet time after the id has been reused. Checking before the reuse would
    // miss a late start that is credited to the new context.
    ST_CHECK(stays(g_m2_context.calls, calls),
             "m2: the destroyed context's start is never reported, even though its id was reused");
    ST_CHECK(stop(reused) == M2_ERR_CONTEXT_NOT_STARTED,
             "m2: the new context in the reused slot is not started");
    uint16_t third = 0;
    // Created and destroyed on the spot, so it does not count towards the limit tested next.
    ST_CHECK(create(&param, &third) == 0 && destroy(third) == 0 &&
                     destroy(third) == M2_ERR_INVALID_CONTEXT_ID,
             "m2: destroying twice reports INVALID_CONTEXT_ID");
    uint16_t extra[2] = {};
    uint16_t fifth = 0;
    // Context 1 and `reused` are alive at this point, so two more make four and the next creation
    // must answer CONTEXT_MAX. The && skips the second creation when the first has failed.
    const bool four = create(&param, &extra[0]) == 0 && create(&param, &extra[1]) == 0;
    ST_CHECK(four && create(&param, &fifth) == M2_ERR_CONTEXT_MAX,
             "m2: the fifth context reports CONTEXT_MAX");
    // Gives back the two filler contexts so that later creations have room. An entry that is still
    // 0 was not filled and is passed over.
    for (uint16_t ctx : extra)
        if (ctx) destroy(ctx);

    GUEST(world_list, "sceNpMatching2GetWorldInfoList", m2_get_world_info_list);
    ST_CHECK(have(world_list), "m2: GetWorldInfoList is exported");
    if (!have(world_list)) return;
    const uint16_t local_server = kLocalServer;
    const uint16_t other_server = kOtherServer;
    // The callback and the argument for one request. Context 1 has been stopped by now, and the
    // world list is expected to work all the same.
    M2Option option{&on_m2_request, &g_m2_arg_marker};
    uint32_t request = 0;
    ST_CHECK(world_list(ctx1, nullptr, &option, &request) == M2_ERR_INVALID_ARGUMENT &&
                     world_list(ctx1, &local_server, &option, nullptr) == M2_ERR_INVALID_ARGUMENT,
             "m2: GetWorldInfoList without a request or id pointer reports INVALID_ARGUMENT");
    ST_CHECK(world_list(ctx1, &other_server, &option, &request) == M2_ERR_INVALID_SERVER_ID,
             "m2: a server id other than the local one reports INVALID_SERVER_ID");
    ST_CHECK(world_list(kUnknownContext, &local_server, &option, &request) ==
                     M2_ERR_INVALID_CONTEXT_ID,
             "m2: an unknown context reports INVALID_CONTEXT_ID");
    // Read before the request is sent, so that even a very quick answer is counted as new.
    int answers = g_m2_request.calls;
    ST_CHECK(world_list(ctx1, &local_server, &option, &request) == 0 && request != 0,
             "m2: GetWorldInfoList returns a request id");
    ST_CHECK(wait_calls(g_m2_request.calls, answers + 1) &&
                     stays(g_m2_request.calls, answers + 1) &&
                     g_m2_request.event == M2_REQUEST_EVENT_GET_WORLD_INFO_LIST &&
                     g_m2_request.error == 0 && g_m2_request.request == request &&
                     g_m2_request.arg == &g_m2_arg_marker,
             "m2: the answer reaches the request callback once: event GET_WORLD_INFO_LIST, no "
             "error, the request id and arg");
    ST_CHECK(g_m2_request.worlds == 1 && g_m2_request.first_world != 0 && g_m2_request.rooms == 0,
             "m2: one local world, and no rooms are reported because none exist");
    answers = g_m2_request.calls;
    uint32_t plain = 0;
    // Sends no options, so the answer has to go to the callback that the previous request on
    // context 1 supplied. The order of the two requests is therefore part of the test. `request`
    // still holds the earlier id and must differ from the new one.
    ST_CHECK(world_list(ctx1, &local_server, nullptr, &plain) == 0 && plain != request,
             "m2: a request without options gets a new id");
    ST_CHECK(wait_calls(g_m2_request.calls, answers + 1) && g_m2_request.request == plain,
             "m2: without options the context's last request callback is used");
    answers = g_m2_request.calls;
    // Uses `reused` and not context 1, because the context is destroyed while its answer is
    // outstanding and context 1 is needed by the rooms group.
    ST_CHECK(world_list(reused, &local_server, &option, &request) == 0 && destroy(reused) == 0,
             "m2: a context can be destroyed with a request in flight");
    ST_CHECK(stays(g_m2_request.calls, answers),
             "m2: the answer to a destroyed context's request is not delivered");
    // Puts a context back in place of the destroyed one. It is still alive when the rooms group
    // calls Terminate.
    ST_CHECK(create(&param, &reused) == 0, "m2: a context is created again");
}

// ---------------------------------------------------------------------------
// 15. Room datagram codec and table

namespace {

// Stands in for the nonce of another instance. Decoding sorts by this value: 1 for a foreign
// announcement, 0 for one with this instance's own nonce, -1 for data that is refused.
constexpr uint64_t kForeignNonce = 0xABCDEF;

// A room as another instance would announce it.
RoomInfo sample_room() {
    // Chosen to exercise the codec. One integer has all 32 bits set, the 15-character owner name
    // leaves the last of its 16 bytes zero, and the binary attribute holds 5 bytes without a
    // terminator, so its size comes from `len`. Two members in four slots keep the room valid.
    RoomInfo r{};
    r.room_id = 0x5EED0000C0DEull;
    r.world_id = 1;
    r.max_slot = 4;
    r.cur_members = 2;
    r.flags = 0x10;
    std::memcpy(r.owner, "SomeOtherPlayer", 15);
    r.owner_port = 3658;
    r.n_int = 2;
    r.ints[0] = {0x004C, 7};
    r.ints[1] = {0x004D, 0xFFFFFFFFu};
    r.n_bin = 1;
    r.bins[0].id = 0x005C;
    r.bins[0].len = 5;
    std::memcpy(r.bins[0].data, "lobby", 5);
    return r;
}

// Compares the announced fields and leaves out `owner_ip`, which is set from the sender's address
// when a datagram is heard. The attribute counts are compared first, so the loops run over equal
// lengths; a binary attribute's length is compared before its bytes for the same reason.
bool same_room(const RoomInfo& a, const RoomInfo& b) {
    bool same = a.room_id == b.room_id && a.world_id == b.world_id && a.max_slot == b.max_slot &&
                a.cur_members == b.cur_members && a.flags == b.flags &&
                !std::memcmp(a.owner, b.owner, sizeof a.owner) && a.owner_port == b.owner_port &&
                a.n_int == b.n_int && a.n_bin == b.n_bin;
    for (int i = 0; same && i < a.n_int; ++i)
        same = a.ints[i].id == b.ints[i].id && a.ints[i].value == b.ints[i].value;
    for (int i = 0; same && i < a.n_bin; ++i)
        same = a.bins[i].id == b.bins[i].id && a.bins[i].len == b.bins[i].len &&
               !std::memcmp(a.bins[i].data, b.bins[i].data, a.bins[i].len);
    return same;
}

// The listed room with this id, or null.
const RoomInfo* find_room(const RoomInfo* rooms, int count, uint64_t room_id) {
    // The pointer leads into the caller's array and goes stale when that array is filled again by
    // another snapshot.
    for (int i = 0; i < count; ++i)
        if (rooms[i].room_id == room_id) return &rooms[i];
    return nullptr;
}

} // namespace

void selftest_group_room_codec(const char*) {
    const RoomInfo room = sample_room();
    uint8_t datagram[kRoomsAnnouncementMax];
    // A length of 0 or less counts as failure. The checks below test for it before the conversion
    // to size_t, which would turn a negative value into a huge one.
    const int length = rt_rooms_encode(&room, kForeignNonce, datagram, sizeof datagram);
    RoomInfo back{};
    uint64_t nonce = 0;
    ST_CHECK(length > 0 && rt_rooms_decode(datagram, size_t(length), &back, &nonce) == 1 &&
                     nonce == kForeignNonce,
             "rooms: an announcement from another instance decodes");
    ST_CHECK(same_room(room, back), "rooms: every field survives encoding");
    uint8_t own[kRoomsAnnouncementMax];
    const int own_length = rt_rooms_encode(&room, rt_rooms_nonce(), own, sizeof own);
    ST_CHECK(own_length > 0 && rt_rooms_decode(own, size_t(own_length), &back, &nonce) == 0,
             "rooms: this instance's own announcement is recognised as its own");
    // One byte short of a datagram that has just decoded correctly, so the length is the one thing
    // wrong with it.
    ST_CHECK(length > 0 && rt_rooms_decode(datagram, size_t(length) - 1, &back, &nonce) == -1,
             "rooms: a truncated announcement is rejected");
    uint8_t bad[kRoomsAnnouncementMax];
    std::memcpy(bad, datagram, sizeof bad);
    // Flips all eight bits, so the first byte differs from the original whatever its value is.
    bad[0] ^= 0xFF;
    ST_CHECK(length > 0 && rt_rooms_decode(bad, size_t(length), &back, &nonce) == -1,
             "rooms: a wrong magic is rejected");
    RoomInfo crowded = room;
    // Five members in a room of four slots. It may be stopped at either end: the check passes when
    // the encoder refuses the room or, failing that, when the decoder does.
    crowded.cur_members = uint16_t(crowded.max_slot + 1);
    const int crowded_length = rt_rooms_encode(&crowded, kForeignNonce, bad, sizeof bad);
    ST_CHECK(crowded_length <= 0 ||
                     rt_rooms_decode(bad, size_t(crowded_length), &back, &nonce) == -1,
             "rooms: more members than slots is rejected");

    // One reading of the clock serves all the table checks. The table takes the time as a
    // parameter, so ageing is tested with `now + 1000` and `now + 6000` and needs no real waiting.
    const uint64_t now = rt_rooms_now_ms();
    ST_CHECK(length > 0 && rt_rooms_ingest(datagram, size_t(length), kLoopback, now) == 1,
             "rooms: a heard room enters the table");
    RoomInfo listed[kRoomsRemote];
    const int count = rt_rooms_snapshot(listed, kRoomsRemote, now + 1000);
    // Points into `listed`, so it is used before the next snapshot overwrites that array.
    const RoomInfo* heard = find_room(listed, count, room.room_id);
    ST_CHECK(heard && heard->owner_ip == kLoopback && same_room(room, *heard),
             "rooms: the table lists it with its sender's address");
    // 6000 ms after the room was heard lies beyond the 5 s limit. The expected count is 0 for the
    // table as a whole, so another room in it would fail the check too.
    ST_CHECK(rt_rooms_snapshot(listed, kRoomsRemote, now + 6000) == 0,
             "rooms: a room not heard for more than 5 s is dropped");
    uint8_t query[kRoomsQueryLength];
    ST_CHECK(rt_rooms_encode_query(kForeignNonce, query, sizeof query) == int(kRoomsQueryLength) &&
                     rt_rooms_is_query(query, sizeof query) == 1,
             "rooms: a query from another instance is recognised");
    ST_CHECK(rt_rooms_encode_query(rt_rooms_nonce(), query, sizeof query) ==
                             int(kRoomsQueryLength) &&
                     rt_rooms_is_query(query, sizeof query) == 0,
             "rooms: this instance's own query is ignored");
    // The buffer holds this instance's own query at this point. It is encoded again with the
    // foreign nonce, so that the refusals below come from its being a query and not from its being
    // our own.
    rt_rooms_encode_query(kForeignNonce, query, sizeof query);
    ST_CHECK(rt_rooms_decode(query, sizeof query, &back, &nonce) == -1 &&
                     rt_rooms_ingest(query, sizeof query, kLoopback, now) == -1,
             "rooms: a query is not taken for an announcement");
}

// ---------------------------------------------------------------------------
// 14. Rooms through matching

namespace {

// Given to the directory by the rooms group and used as the target in query_directory; the two
// have to agree or the query gets no answer.
constexpr uint16_t kSelftestRoomsPort = 47399;
constexpr uint32_t kOtherInstance = 0x0200007F; // 127.0.0.2: only handed to the table
constexpr uint16_t kRoomSlots = 4;
constexpr uint16_t kSearchAttr = 0x004C;
constexpr uint8_t kFilterEqual = 1;

// Collects the answers of several request kinds in one record. An answer fills the fields of its
// own kind and leaves the others with earlier values, so a field is meaningful once `event` has
// been matched.
struct RoomRequestRecord {
    int calls;
    uint16_t event;
    int32_t error;
    uint32_t request;
    // CREATE_JOIN_ROOM
    uint64_t room_id;
    uint16_t max_slot;
    uint16_t open_slots;
    uint64_t member_count;
    uint16_t member_id;
    int owner;
    char member_name[16];
    // LEAVE_ROOM
    uint64_t left;
    // SEARCH_ROOM
    uint32_t total;
    uint32_t returned;
    uint64_t found_id;
    uint16_t found_members;
    char found_owner[16];
    uint16_t found_attr_id;
    uint32_t found_attr_value;
    uint64_t found_attrs;
    // SIGNALING_GET_PING_INFO
    uint64_t ping_room;
    uint32_t ping_rtt;
};
volatile RoomRequestRecord g_room{};

// The array reference fixes the length at 16, so a target of another size does not compile. It
// copies all 16 bytes without stopping at a zero, and a null source clears the target so that no
// earlier name remains.
void copy_name(volatile char (&out)[16], const char* in) {
    for (int i = 0; i < 16; ++i) out[i] = in ? in[i] : 0;
}

void record_create_join(const M2CreateJoinAnswer* a) {
    g_room.room_id = a->room ? a->room->room_id : 0;
    g_room.max_slot = a->room ? a->room->max_slot : 0;
    g_room.open_slots = a->room ? a->room->open_public_slots : 0;
    g_room.member_count = a->member_count;
    g_room.member_id = a->me ? a->me->member_id : 0;
    // Compares the two pointers, not the contents: the owner entry has to be this player's own
    // member entry, and that entry must carry the owner flag as well.
    g_room.owner = a->me && a->owner == a->me && (a->me->flag_attr & kOwnerFlag);
    copy_name(g_room.member_name, a->me ? a->me->np_id : nullptr);
}

void record_search(const M2SearchHead* head) {
    g_room.total = head->total;
    g_room.returned = head->returned;
    // The list is followed when at least one room was returned and not otherwise. An empty answer
    // therefore clears the room fields instead of leaving those of an earlier search.
    const M2RoomExternal* room = head->returned ? &head->rooms->room : nullptr;
    g_room.found_id = room ? room->room_id : 0;
    g_room.found_members = room ? room->cur_members : 0;
    copy_name(g_room.found_owner, room ? room->owner_np_id : nullptr);
    g_room.found_attrs = room ? room->int_attrs : 0;
    g_room.found_attr_id = room && room->int_attrs ? room->int_attr[0].id : 0;
    g_room.found_attr_value = room && room->int_attrs ? room->int_attr[0].num : 0;
}

// `data` is an untyped pointer whose layout depends on the event, so each cast comes after the
// event has been matched. An event without a branch here, such as SET_ROOM_DATA_EXTERNAL, still
// records its event, error, request id and the count.
__attribute__((sysv_abi)) void on_room_request(uint16_t, uint32_t request, uint16_t event,
                                               int32_t error, void* data, void*) {
    g_room.event = event;
    g_room.error = error;
    g_room.request = request;
    if (data && event == M2_REQUEST_EVENT_CREATE_JOIN_ROOM)
        record_create_join(static_cast<const M2CreateJoinAnswer*>(data));
    if (data && event == M2_REQUEST_EVENT_LEAVE_ROOM) g_room.left = *static_cast<uint64_t*>(data);
    if (data && event == M2_REQUEST_EVENT_SEARCH_ROOM)
        record_search(static_cast<const M2SearchHead*>(data));
    if (data && event == M2_REQUEST_EVENT_SIGNALING_GET_PING_INFO) {
        g_room.ping_room = static_cast<const M2PingInfo*>(data)->room_id;
        g_room.ping_rtt = static_cast<const M2PingInfo*>(data)->rtt;
    }
    g_room.calls = g_room.calls + 1;
}

// Waits for the next answer to reach the room callback; true when it came with
// `event` and no error.
bool answered(int before, uint16_t event) {
    // `before` must be read ahead of the request, or an answer that comes at once would be missed
    // and the wait would run out. The event and the error are read after the count has moved.
    return wait_calls(g_room.calls, before + 1) && g_room.event == event && g_room.error == 0;
}

// Sends a room query of another instance to the directory and waits for its
// answer on the same socket; the answer's room id, 0 when none came.
uint64_t query_directory(const NetFns& n, bool* sent) {
    *sent = false;
    // Plays the part of another instance asking over the loopback address. The query carries the
    // foreign nonce, because a query with our own nonce is ignored.
    const int32_t socket = n.socket("query", SCE_NET_AF_INET, SCE_NET_SOCK_DGRAM, kProtoUdp);
    if (socket <= 0) return 0;
    uint64_t room_id = 0;
    uint8_t query[kRoomsQueryLength];
    const SceNetSockaddrIn to = loopback(kSelftestRoomsPort, 0);
    // Port 0 lets the system pick a free port, so the asker does not compete with the directory
    // for its port. The answer comes back to the port chosen here.
    if (bind_to(n, socket, 0, 0) &&
        rt_rooms_encode_query(kForeignNonce, query, sizeof query) == int(kRoomsQueryLength)) {
        *sent = n.sendto(socket, query, sizeof query, 0, &to, sizeof to) == int32_t(sizeof query);
        uint8_t answer[kRoomsAnnouncementMax];
        SceNetSockaddrIn from{};
        const int32_t got = *sent ? receive(n, socket, answer, sizeof answer, &from, 1000) : -1;
        RoomInfo room{};
        uint64_t nonce = 0;
        // Expects 0, not 1: the directory runs in this same process, so its announcement carries
        // this instance's nonce and decodes as our own.
        if (got > 0 && rt_rooms_decode(answer, size_t(got), &room, &nonce) == 0)
            room_id = room.room_id;
    }
    n.close(socket);
    return room_id;
}

// A null filter gives an unfiltered search with a filter count of 0, otherwise exactly one filter
// is passed on.
int32_t search(decltype(&m2_search_room) search_room, uint16_t ctx, const M2IntFilter* filter,
               const M2Option* option, uint32_t* request) {
    M2SearchRequest r{};
    r.max = kM2SearchMax;
    r.filters = filter;
    r.n_filters = filter ? 1 : 0;
    return search_room(ctx, &r, option, request);
}

} // namespace

// Takes one player through a room: start the context, create, answer a query, set data, ping,
// leave, then search. It relies on the matching group for the initialised library, context 1 and
// the registered context callback. The searches come after leaving, so that the expected counts
// cover heard rooms alone.
void selftest_group_rooms(const char*) {
    GUEST(start, "sceNpMatching2ContextStart", m2_context_start);
    GUEST(destroy, "sceNpMatching2DestroyContext", m2_destroy_context);
    GUEST(create, "sceNpMatching2CreateContext", m2_create_context);
    GUEST(terminate, "sceNpMatching2Terminate", m2_terminate);
    GUEST(create_join, "sceNpMatching2CreateJoinRoom", m2_create_join_room);
    GUEST(leave, "sceNpMatching2LeaveRoom", m2_leave_room);
    GUEST(set_external, "sceNpMatching2SetRoomDataExternal", m2_set_room_data_external);
    GUEST(search_room, "sceNpMatching2SearchRoom", m2_search_room);
    GUEST(ping, "sceNpMatching2SignalingGetPingInfo", m2_signaling_get_ping_info);
    GUEST(errno_loc, "sceNetErrnoLoc", net_errno_loc);
    GUEST(socket, "sceNetSocket", net_socket);
    GUEST(bind, "sceNetBind", net_bind);
    GUEST(sendto, "sceNetSendto", net_sendto);
    GUEST(recvfrom, "sceNetRecvfrom", net_recvfrom);
    GUEST(close, "sceNetSocketClose", net_socket_close);
    if (!have(start, destroy, create, terminate, create_join, leave, set_external, search_room,
              ping, errno_loc, socket, bind, sendto, recvfrom, close)) {
        ST_CHECK(false, "m2 rooms: the context is started");
        return;
    }
    const NetFns n{errno_loc, socket, bind, sendto, recvfrom, close};
    set_online(true);
    // Moves the room directory to the self-test's own port. It has to happen before the room is
    // queried, as query_directory sends to that port.
    rt_rooms_configure(kSelftestRoomsPort, nullptr);
    const uint16_t ctx = 1; // the first context of the matching group
    const int started = g_m2_context.calls;
    ST_CHECK(start(ctx, 0) == 0 && wait_calls(g_m2_context.calls, started + 1) &&
                     g_m2_context.event == M2_EVENT_CONTEXT_STARTED,
             "m2 rooms: the context is started");

    M2Option option{&on_room_request, nullptr};
    // Attribute 0x004C with value 7, used both for the new room and for SetRoomDataExternal. The
    // sample room announces the same pair.
    M2IntAttr attr{kSearchAttr, 0, 7};
    M2CreateJoinRequest join{};
    join.max_slot = kRoomSlots;
    join.world_id = 1;
    join.attrs.ints = &attr;
    join.attrs.n_int = 1;
    uint32_t request = 0;
    int before = g_room.calls;
    ST_CHECK(create_join(ctx, &join, &option, &request) == 0 &&
                     answered(before, M2_REQUEST_EVENT_CREATE_JOIN_ROOM),
             "m2 rooms: CreateJoinRoom answers CREATE_JOIN_ROOM");
    NpOnlineId me{};
    local_online_id(&me);
    bool named = true;
    // Compared byte by byte because the record is volatile. All 16 bytes count, including those
    // after the name.
    for (int i = 0; i < 16; ++i) named = named && g_room.member_name[i] == me.data[i];
    ST_CHECK(g_room.max_slot == kRoomSlots && g_room.open_slots == kRoomSlots - 1 &&
                     g_room.member_count == 1 && g_room.member_id == 1 && g_room.owner && named,
             "m2 rooms: the new room has 4 slots, 3 open, and one member: this player, owner, "
             "member id 1");
    // Copied into a plain variable because the ping and leave requests take a pointer to the id,
    // and the record itself is volatile.
    const uint64_t room_id = g_room.room_id;
    // Refused by the return value, so there is no answer to wait for.
    ST_CHECK(create_join(ctx, &join, &option, &request) == M2_ERR_ALREADY_JOINED,
             "m2 rooms: a second CreateJoinRoom while in a room reports ALREADY_JOINED");
    bool sent = false;
    const uint64_t answered_room = query_directory(n, &sent);
    ST_CHECK(sent, "rooms: a query is sent to the directory port");
    // The test against 0 is needed because query_directory returns 0 when nothing came back.
    // Without it, a room that was not created and a query that was not answered would compare
    // equal and pass.
    ST_CHECK(room_id != 0 && answered_room == room_id,
             "rooms: the answer is this instance's room, sent back to the asker");

    M2SetRoomDataRequest data{};
    data.room_id = room_id;
    data.attrs.ints = &attr;
    data.attrs.n_int = 1;
    before = g_room.calls;
    ST_CHECK(set_external(ctx, &data, &option, &request) == 0 &&
                     answered(before, M2_REQUEST_EVENT_SET_ROOM_DATA_EXTERNAL),
             "m2 rooms: SetRoomDataExternal on the room answers");
    before = g_room.calls;
    ST_CHECK(ping(ctx, &room_id, &option, &request) == 0 &&
                     answered(before, M2_REQUEST_EVENT_SIGNALING_GET_PING_INFO) &&
                     g_room.ping_room == room_id && g_room.ping_rtt == 0,
             "m2: SignalingGetPingInfo answers event 0x0E01 with the room id and rtt 0");
    ST_CHECK(ping(ctx, nullptr, &option, &request) == M2_ERR_INVALID_ARGUMENT,
             "m2: SignalingGetPingInfo without a request is refused");
    // Asked while the player is still in the real room, so the refusal is about the id. The real
    // room must survive it, because the next step leaves that one.
    const uint64_t other_room = room_id + 1;
    ST_CHECK(leave(ctx, &other_room, &option, &request) == M2_ERR_ROOM_NOT_FOUND,
             "m2 rooms: leaving a room this player is not in reports ROOM_NOT_FOUND");
    before = g_room.calls;
    ST_CHECK(leave(ctx, &room_id, &option, &request) == 0 &&
                     answered(before, M2_REQUEST_EVENT_LEAVE_ROOM) && g_room.left == room_id,
             "m2 rooms: LeaveRoom answers LEAVE_ROOM with the room id");
    before = g_room.calls;
    // By now the player has left the room and no foreign room has been fed in, so both counts must
    // be 0. This has to come before the announcement below.
    ST_CHECK(search(search_room, ctx, nullptr, &option, &request) == 0 &&
                     answered(before, M2_REQUEST_EVENT_SEARCH_ROOM) && g_room.total == 0 &&
                     g_room.returned == 0,
             "m2 rooms: with no other instance on the network, SearchRoom answers an empty list");

    const RoomInfo heard = sample_room();
    uint8_t announcement[kRoomsAnnouncementMax];
    const int length = rt_rooms_encode(&heard, kForeignNonce, announcement, sizeof announcement);
    ST_CHECK(length > 0 && rt_rooms_ingest(announcement, size_t(length), kOtherInstance,
                                           rt_rooms_now_ms()) == 1,
             "m2 rooms: another instance's room is heard");
    before = g_room.calls;
    ST_CHECK(search(search_room, ctx, nullptr, &option, &request) == 0 &&
                     answered(before, M2_REQUEST_EVENT_SEARCH_ROOM) && g_room.total == 1 &&
                     g_room.returned == 1,
             "m2 rooms: SearchRoom finds the heard room");
    bool owner = true;
    for (int i = 0; i < 16; ++i) owner = owner && g_room.found_owner[i] == heard.owner[i];
    ST_CHECK(g_room.found_id == heard.room_id && g_room.found_members == heard.cur_members &&
                     owner && g_room.found_attrs == heard.n_int &&
                     g_room.found_attr_id == heard.ints[0].id &&
                     g_room.found_attr_value == heard.ints[0].value,
             "m2 rooms: the result carries the room id, member count, owner NP id and search "
             "attribute as announced");
    M2IntFilter filter{};
    filter.op = kFilterEqual;
    filter.attr_id = heard.ints[0].id;
    // The announced value is 7, so the filter asks for 8 on the same attribute with the equality
    // operator. The unfiltered search has just found the room, so the empty result can be put down
    // to the filter.
    filter.value = heard.ints[0].value + 1;
    before = g_room.calls;
    ST_CHECK(search(search_room, ctx, &filter, &option, &request) == 0 &&
                     answered(before, M2_REQUEST_EVENT_SEARCH_ROOM) && g_room.total == 0,
             "m2 rooms: a room whose attribute fails the filter is not returned");
    // Context 1 has served both groups and is given up here; Terminate then ends the library as a
    // whole.
    ST_CHECK(destroy(ctx) == 0, "m2: the first context is destroyed");
    M2CreateContextParam param{};
    uint16_t again = 0;
    // The parameter block is left empty. The missing initialisation is expected to be reported
    // even so.
    ST_CHECK(terminate() == 0 && create(&param, &again) == M2_ERR_NOT_INITIALIZED,
             "m2: after Terminate the library reports NOT_INITIALIZED");
    set_online(false);
}

// ---------------------------------------------------------------------------
// 16. Signaling

void selftest_group_signaling(const char*) {
    GUEST(initialize, "sceNpSignalingInitialize", sig_initialize);
    GUEST(terminate, "sceNpSignalingTerminate", sig_terminate);
    GUEST(create, "sceNpSignalingCreateContext", sig_create_context);
    GUEST(remove, "sceNpSignalingDeleteContext", sig_delete_context);

    // Runs the library through two rounds of Initialize and Terminate. The first fills the context
    // table; the second shows that Terminate has emptied it, since contexts of the first round
    // were still alive at that point.
    const bool exported = have(initialize, terminate, create, remove);
    ST_CHECK(exported, "sig: the context functions are exported");
    if (!exported) return;
    NpId np_id{};
    local_online_id(&np_id.handle);
    int32_t ctx = 0;
    ST_CHECK(create(&np_id, nullptr, nullptr, &ctx) == SIG_ERR_NOT_INITIALIZED,
             "sig: CreateContext before Initialize reports NOT_INITIALIZED");
    initialize(nullptr);
    ST_CHECK(create(nullptr, nullptr, nullptr, &ctx) == SIG_ERR_INVALID_ARGUMENT &&
                     create(&np_id, nullptr, nullptr, nullptr) == SIG_ERR_INVALID_ARGUMENT,
             "sig: a NULL NP id or id pointer reports INVALID_ARGUMENT");
    bool in_order = true;
    // Expects the ids in order from 1. After the first mismatch the && stops further creations, so
    // one error gives one failed check.
    for (int32_t want = 1; want <= kSigContexts; ++want)
        in_order = in_order && create(&np_id, nullptr, nullptr, &ctx) == 0 && ctx == want;
    ST_CHECK(in_order, "sig: eight contexts get the ids 1 to 8");
    ST_CHECK(create(&np_id, nullptr, nullptr, &ctx) == SIG_ERR_CTXID_NOT_AVAILABLE,
             "sig: a ninth reports CTXID_NOT_AVAILABLE");
    ctx = 0;
    // All eight ids are taken when 3 is deleted, so 3 is the one id free and has to be the next.
    // `ctx` was set to 0 just before, which shows that the id came from this call.
    ST_CHECK(remove(3) == 0 && create(&np_id, nullptr, nullptr, &ctx) == 0 && ctx == 3,
             "sig: a deleted id is handed out again");
    ST_CHECK(remove(77) == 0, "sig: deleting an unknown id is not an error");
    terminate();
    ST_CHECK(create(&np_id, nullptr, nullptr, &ctx) == SIG_ERR_NOT_INITIALIZED,
             "sig: after Terminate the library reports NOT_INITIALIZED");
    initialize(nullptr);
    // Cleared so that the 1 below must come from the new creation.
    ctx = 0;
    ST_CHECK(create(&np_id, nullptr, nullptr, &ctx) == 0 && ctx == 1,
             "sig: after a new Initialize ids start at 1 again");
    terminate();
}

// ---------------------------------------------------------------------------
// 17. NP requests

namespace {
// The size of three 64-bit words, which is the size of the arrays in the group below. The first
// word of the block states the size.
constexpr uint64_t kAsyncParamSize = 24;
} // namespace

void selftest_group_np_requests(const char*) {
    GUEST(create_async, "sceNpCreateAsyncRequest", np_create_async_request);
    GUEST(check_availability, "sceNpCheckNpAvailability", np_check_availability);
    GUEST(poll, "sceNpPollAsync", np_poll_async);
    GUEST(abort_request, "sceNpAbortRequest", np_abort_request);
    GUEST(delete_request, "sceNpDeleteRequest", np_delete_request);
    GUEST(cmp_np_id, "sceNpCmpNpId", np_cmp_np_id);
    GUEST(account_country, "sceNpGetAccountCountry", np_get_account_country);
    GUEST(account_language, "sceNpGetAccountLanguage", np_get_account_language);

    set_online(true);
    // The two blocks differ in their first word alone: 24 against 32. The array behind the wrong
    // one is also just 24 bytes long, so the size has to be refused before anything is read past
    // the end.
    const uint64_t good_param[3] = {kAsyncParamSize, 0, 0};
    const uint64_t bad_param[3] = {kAsyncParamSize + 8, 0, 0};
    ST_CHECK(have(create_async) && create_async(nullptr) == NP_INVALID_ARG,
             "np: an async request with no parameter is INVALID_ARGUMENT");
    ST_CHECK(have(create_async) && create_async(bad_param) == NP_ERR_INVALID_SIZE,
             "np: an async request with the wrong parameter size is INVALID_SIZE");
    // -1 when the function is not available, so the later checks run on and fail by their results.
    const int32_t request = have(create_async) ? create_async(good_param) : -1;
    ST_CHECK(request > 0x20000000, "np: an async request is created with a console-shaped id");
    NpOnlineId me{};
    local_online_id(&me);
    ST_CHECK(have(check_availability) && check_availability(request, &me) == 0,
             "np: the availability check is accepted");
    int32_t result = -1;
    // Two results are involved: the return value says whether the request has finished, `result`
    // how it ended. There is no polling loop, so the check must be complete by the time of this
    // first poll.
    ST_CHECK(have(poll) && poll(request, &result) == 0 && result == 0,
             "np: polling reports the check finished, network available");
    ST_CHECK(have(poll) && poll(request, nullptr) == NP_INVALID_ARG,
             "np: polling with no result pointer is INVALID_ARGUMENT");
    // 0x2FFFFFFF lies in the same range as real request ids, above 0x20000000, so it has to be
    // refused by looking it up.
    ST_CHECK(have(poll) && poll(0x2FFFFFFF, &result) == NP_ERR_REQUEST_NOT_FOUND,
             "np: polling an unknown request reports REQUEST_NOT_FOUND");
    ST_CHECK(have(abort_request) && abort_request(request) == 0, "np: a request can be aborted");
    // Set to 0 so that ABORTED must come from the poll. The request had finished with result 0
    // before, so the abort has to replace the outcome of a request that is already complete.
    result = 0;
    ST_CHECK(have(poll) && poll(request, &result) == 0 && result == NP_ERR_ABORTED,
             "np: an aborted request reports ABORTED");
    ST_CHECK(have(delete_request) && delete_request(request) == 0, "np: a request is deleted");
    ST_CHECK(have(delete_request) && delete_request(request) == NP_ERR_REQUEST_NOT_FOUND,
             "np: deleting it twice reports REQUEST_NOT_FOUND");

    NpId a{};
    NpId b{};
    local_online_id(&a.handle);
    local_online_id(&b.handle);
    ST_CHECK(have(cmp_np_id) && cmp_np_id(&a, &b) == 0, "np: two equal NP ids compare equal");
    // Both ids start out with the same name and this replaces the name in `b`, so the changed
    // result comes from the name. The text fits the field with its terminator.
    std::snprintf(b.handle.data, sizeof b.handle.data, "SomeoneElse");
    ST_CHECK(have(cmp_np_id) && cmp_np_id(&a, &b) != 0,
             "np: two different NP ids do not compare equal");
    // The third byte starts as 0x7F, so finding 0 there proves that the terminator was written.
    // The first byte starts as 0, so a non-zero value there proves that the code was.
    char country[4] = {0, 0, 0x7F, 0x7F};
    ST_CHECK(have(account_country) && account_country(&me, country) == 0 && country[0] != 0 &&
                     country[2] == 0,
             "np: an account country is reported as a two-character code");
    ST_CHECK(have(account_country) && account_country(nullptr, country) == NP_INVALID_ARG,
             "np: a country query with no online id is INVALID_ARGUMENT");
    // A new request, because the earlier one has been deleted. The language query reports its
    // outcome through this request, and the poll below reads it.
    const int32_t language_request = have(create_async) ? create_async(good_param) : -1;
    char language[16] = {};
    ST_CHECK(have(account_language) && account_language(language_request, &me, language) == 0 &&
                     std::strcmp(language, "en") == 0,
             "np: an account language is reported as a language-code string on a request");
    result = -1;
    ST_CHECK(have(poll) && poll(language_request, &result) == 0 && result == 0,
             "np: the language request finished successfully");
    ST_CHECK(have(account_language) &&
                     account_language(0x2FFFFFFF, &me, language) == NP_ERR_REQUEST_NOT_FOUND,
             "np: a language query on an unknown request reports REQUEST_NOT_FOUND");
    if (have(delete_request)) delete_request(language_request);
    set_online(false);
}

// ---------------------------------------------------------------------------
// 18. WebAPI

namespace {

// Reads the request's whole body in 8-byte pieces; false when a read fails or
// the body does not fit.
bool read_body(decltype(&webapi_read_data) read, int64_t request, char* out, size_t cap) {
    // Collects the body piece by piece: 20 bytes arrive as 8, 8 and 4, and a further read that
    // returns 0 ends the loop.
    size_t used = 0;
    for (;;) {
        char piece[8];
        const int32_t n = read(request, piece, sizeof piece);
        // The sign is tested first, because a negative count converted to size_t would be
        // enormous. The >= keeps one byte for the terminator: a buffer of 1024 takes a body of up
        // to 1023 bytes.
        if (n < 0 || used + size_t(n) >= cap) return false;
        if (n == 0) break;
        std::memcpy(out + used, piece, size_t(n));
        used += size_t(n);
    }
    // Lets the callers treat the body as a string. After a false return it is not terminated, so
    // they test the result before searching it.
    out[used] = 0;
    return true;
}

} // namespace

// Compares requests that are answered on this machine with those that are not. The latter fail
// with NOT_SIGNED_IN; the former carry an HTTP status and a body. One user context serves all the
// requests and is deleted after them.
void selftest_group_webapi(const char*) {
    GUEST(initialize, "sceNpWebApiInitialize", webapi_initialize);
    GUEST(create_context, "sceNpWebApiCreateContext", webapi_create_context);
    GUEST(delete_context, "sceNpWebApiDeleteContext", webapi_delete_context);
    GUEST(create_request, "sceNpWebApiCreateRequest", webapi_create_request);
    GUEST(send, "sceNpWebApiSendRequest", webapi_send_request);
    GUEST(read, "sceNpWebApiReadData", webapi_read_data);
    GUEST(delete_request, "sceNpWebApiDeleteRequest", webapi_delete_request);
    GUEST(error_code, "sceNpWebApiGetErrorCode", webapi_get_error_code);
    GUEST(http_status, "sceNpWebApiGetHttpStatusCode", webapi_get_http_status);
    GUEST(parse_np_id, "sceNpWebApiUtilityParseNpId", webapi_parse_np_id);
    if (!have(initialize, create_context, delete_context, create_request, send, read,
              delete_request, error_code, http_status, parse_np_id)) {
        ST_CHECK(false, "webapi: a library context is created");
        return;
    }

    const int32_t lib = initialize(1, 0x10000);
    ST_CHECK(lib > 0, "webapi: a library context is created");
    ST_CHECK(create_context(lib, nullptr) == WEBAPI_ERR_INVALID_ARGUMENT,
             "webapi: a context with no online id is INVALID_ARGUMENT");
    NpOnlineId me{};
    local_online_id(&me);
    const int32_t user = create_context(lib, &me);
    ST_CHECK(user > 0, "webapi: a user context is created");
    ST_CHECK(create_context(lib, &me) == WEBAPI_ERR_USER_CONTEXT_ALREADY_EXIST,
             "webapi: the same user context twice reports ALREADY_EXIST");

    int64_t request = 0;
    ST_CHECK(create_request(user, "sdk:userProfile", "/v1/users/me", 0, nullptr, &request) == 0,
             "webapi: a request is created");
    ST_CHECK(send(request, nullptr, 0, nullptr) == WEBAPI_ERR_NOT_SIGNED_IN,
             "webapi: a request with no local answer reports NOT_SIGNED_IN, because this machine "
             "has no PlayStation Network session");
    // Read directly after the failed send, before another call could change the last error.
    ST_CHECK(error_code() == WEBAPI_ERR_NOT_SIGNED_IN, "webapi: the last error is readable");
    int32_t status = -1;
    // The query itself succeeds although nothing was received; the status of 0 is what says so.
    // Starting from -1 shows that the 0 was stored by the call.
    ST_CHECK(http_status(request, &status) == 0 && status == 0,
             "webapi: no HTTP status, because no response arrived");
    char piece[8];
    ST_CHECK(read(request, piece, sizeof piece) == 0, "webapi: there is no response data to read");
    delete_request(request);

    ST_CHECK(create_request(user, "userProfile", "/v1/users/Player/blockList", 0, nullptr,
                            &request) == 0,
             "webapi: a block-list request is created");
    ST_CHECK(send(request, nullptr, 0, nullptr) == 0,
             "webapi: the block-list request is answered on this machine");
    status = 0;
    ST_CHECK(http_status(request, &status) == 0 && status == 200,
             "webapi: the local answer carries HTTP 200");
    char body[1024];
    // The && matters: the search runs on a body that was read completely and terminated, and not
    // on a partly filled buffer.
    ST_CHECK(read_body(read, request, body, sizeof body) && std::strstr(body, "\"blockList\":[]"),
             "webapi: the body reads back in pieces and ends with 0, and the block list is empty");
    delete_request(request);

    int64_t post = 0;
    ST_CHECK(create_request(user, "sessionInvitation", "/v1/sessions", WEBAPI_METHOD_POST, nullptr,
                            &post) == 0 &&
                     send(post, nullptr, 0, nullptr) == 0,
             "webapi: POST /v1/sessions creates a session on this machine");
    status = 0;
    // Evaluated from left to right, so the body is read after a status of 200 and searched after a
    // complete read. The extraction below repeats the search and may rely on finding the text.
    const bool has_id = http_status(post, &status) == 0 && status == 200 &&
                        read_body(read, post, body, sizeof body) &&
                        std::strstr(body, "\"sessionId\":\"");
    ST_CHECK(has_id, "webapi: the answer is HTTP 200 with a sessionId");
    char session[128] = {};
    if (has_id) {
        // The marker is 13 characters long, from its first quote to the one that opens the value.
        // For {"sessionId":"ab-1"}, `from` points at the a and `end` at the closing quote, so 4
        // bytes are copied. The array starts zeroed, which supplies the terminator. A missing
        // quote or an id of 128 bytes or more leaves it empty.
        const char* from = std::strstr(body, "\"sessionId\":\"") + 13;
        const char* end = std::strchr(from, '"');
        if (end && size_t(end - from) < sizeof session)
            std::memcpy(session, from, size_t(end - from));
    }
    char path[kWebApiPathMax + 1];
    std::snprintf(path, sizeof path, "/v1/sessions/%s", session);
    int64_t drop = 0;
    status = 0;
    // The first condition stops the chain when no id was extracted; otherwise a DELETE would go to
    // the bare path without a session. `status` is cleared above, so the 204 must belong to this
    // request.
    ST_CHECK(session[0] &&
                     create_request(user, "sessionInvitation", path, WEBAPI_METHOD_DELETE, nullptr,
                                    &drop) == 0 &&
                     send(drop, nullptr, 0, nullptr) == 0 && http_status(drop, &status) == 0 &&
                     status == 204,
             "webapi: DELETE of that session answers 204");
    delete_request(drop);
    int64_t unknown = 0;
    // The path has the same form as the one that was just answered with 204, so the difference
    // lies in the session. An unknown session gives the not-signed-in error and no HTTP status
    // such as 404.
    ST_CHECK(create_request(user, "sessionInvitation", "/v1/sessions/never-made-here",
                            WEBAPI_METHOD_DELETE, nullptr, &unknown) == 0 &&
                     send(unknown, nullptr, 0, nullptr) == WEBAPI_ERR_NOT_SIGNED_IN,
             "webapi: a session that does not exist here has no local answer");
    delete_request(unknown);
    ST_CHECK(delete_request(post) == 0, "webapi: a request is deleted");
    ST_CHECK(delete_request(post) == WEBAPI_ERR_REQUEST_NOT_FOUND,
             "webapi: deleting it twice reports REQUEST_NOT_FOUND");

    NpId parsed{};
    // The comparison is bounded by the size of the field but stops at the terminator, so a longer
    // name that merely begins with SomePlayer fails.
    ST_CHECK(parse_np_id("{\"onlineId\":\"SomePlayer\"}", &parsed) == 0 &&
                     std::strncmp(parsed.handle.data, "SomePlayer", sizeof parsed.handle.data) == 0,
             "webapi: an online id is parsed out of a JSON object");
    ST_CHECK(parse_np_id("{\"other\":1}", &parsed) == WEBAPI_ERR_INVALID_ARGUMENT,
             "webapi: JSON without an online id is INVALID_ARGUMENT");
    ST_CHECK(delete_context(user) == 0, "webapi: a user context is deleted");
    ST_CHECK(delete_context(user) == WEBAPI_ERR_USER_CONTEXT_NOT_FOUND,
             "webapi: deleting it twice reports USER_CONTEXT_NOT_FOUND");
}

// ---------------------------------------------------------------------------
// 19. Score

namespace {
// The score is recorded on board 1, while the ranking query below asks for board 2, which has
// received no score here.
constexpr uint32_t kScoreLabel = 0;
constexpr uint32_t kScoreBoard = 1;
} // namespace

void selftest_group_score(const char*) {
    GUEST(create_title, "sceNpScoreCreateNpTitleCtx", score_create_title_ctx);
    GUEST(delete_title, "sceNpScoreDeleteNpTitleCtx", score_delete_title_ctx);
    GUEST(create_request, "sceNpScoreCreateRequest", score_create_request);
    GUEST(delete_request, "sceNpScoreDeleteRequest", score_delete_request);
    GUEST(poll, "sceNpScorePollAsync", score_poll_async);
    GUEST(record, "sceNpScoreRecordScoreAsync", score_record_score_async);
    GUEST(ranking, "sceNpScoreGetRankingByRangeAsync", score_get_ranking_by_range_async);
    // As in the other groups, a missing function ends the group with one failed check under the
    // name of the first regular one.
    if (!have(create_title, delete_title, create_request, delete_request, poll, record, ranking)) {
        ST_CHECK(false, "score: an invalid service label is INVALID_ARGUMENT");
        return;
    }
    NpId me{};
    local_online_id(&me.handle);
    ST_CHECK(create_title(kScoreLabelInvalid, &me) == SCORE_ERR_INVALID_ARGUMENT,
             "score: an invalid service label is INVALID_ARGUMENT");
    ST_CHECK(create_title(kScoreLabel, nullptr) == SCORE_ERR_INSUFFICIENT_ARGUMENT,
             "score: a missing player id is INSUFFICIENT_ARGUMENT");
    const int32_t title = create_title(kScoreLabel, &me);
    ST_CHECK(title > 0, "score: a title context is created");
    const int32_t request = create_request(title);
    ST_CHECK(request > 0, "score: a request is created");
    // 1000 above the real title id, an id that was not handed out in this group.
    ST_CHECK(create_request(title + 1000) == SCORE_ERR_INVALID_ID,
             "score: a request on an unknown context is INVALID_ID");
    uint32_t rank = 0;
    // `rank` starts at 0, so the 1 is written by the call. First place is expected because nothing
    // else has been recorded on this board.
    ST_CHECK(record(request, kScoreBoard, 4200, nullptr, nullptr, &rank, nullptr, nullptr) == 0 &&
                     rank == 1,
             "score: a score is recorded locally and ranks first on an empty board");
    int32_t result = -1;
    ST_CHECK(poll(request, &result) >= 0 && result == 0, "score: the request reports success");
    uint8_t ranks[4 * 64];
    // A pattern without zero bytes, so that an untouched part of the 256-byte array is noticed.
    // `total` starts at 99 for the same reason.
    std::memset(ranks, 0xA5, sizeof ranks);
    uint32_t total = 99;
    uint64_t last_sort = 0;
    // Queries the board after the one that holds the score, using the same request again. `total`
    // is compared after the call has returned, and the loop then requires each byte to be zero,
    // not just those of the first entry.
    bool cleared = ranking(request, kScoreBoard + 1, 1, ranks, sizeof ranks, nullptr, 0, nullptr,
                           0, 4, &last_sort, &total, nullptr) == 0 &&
                   total == 0;
    for (uint8_t byte : ranks) cleared = cleared && byte == 0;
    ST_CHECK(cleared,
             "score: a ranking query reports an empty board and clears the caller's array");
    // The request goes before the title context it was created on.
    ST_CHECK(delete_request(request) == 0, "score: a request is deleted");
    ST_CHECK(delete_title(title) == 0, "score: a title context is deleted");
    ST_CHECK(delete_title(title) == SCORE_ERR_INVALID_ID, "score: deleting it twice is INVALID_ID");
}

// ---------------------------------------------------------------------------
// 20. Error dialog

namespace {
// The code has its top bit set and does not fit a positive int32_t; the cast keeps the bit pattern
// and gives a negative number.
constexpr int32_t kDialogErrorCode = int32_t(0x80020001);
} // namespace

// Follows the dialog through its states: refused before Initialize, finished straight after Open,
// none after Terminate. There is no running phase to wait for, so the status is read right behind
// each Open.
void selftest_group_error_dialog(const char*) {
    GUEST(initialize, "sceErrorDialogInitialize", err_init);
    GUEST(terminate, "sceErrorDialogTerminate", err_term);
    GUEST(status, "sceErrorDialogGetStatus", err_status);
    GUEST(open, "sceErrorDialogOpen", err_open);
    GUEST(close, "sceErrorDialogClose", err_close);
    if (!have(initialize, terminate, status, open, close)) {
        ST_CHECK(false, "error dialog: Open before Initialize is INVALID_STATE");
        return;
    }
    // The first member states the size of the structure itself. The block is valid, so the refusal
    // before Initialize concerns the state and the same block can be used for the later calls.
    const ErrorDialogParam param{int32_t(sizeof(ErrorDialogParam)), kDialogErrorCode, kNpUser, 0};
    ST_CHECK(open(&param) == CD_INVALID_STATE,
             "error dialog: Open before Initialize is INVALID_STATE");
    ST_CHECK(initialize() == 0, "error dialog: Initialize");
    ST_CHECK(initialize() == CD_ALREADY_INITIALIZED,
             "error dialog: a second Initialize is ALREADY_INITIALIZED");
    ST_CHECK(open(nullptr) == CD_ARG_NULL, "error dialog: Open(NULL) is ARG_NULL");
    ST_CHECK(open(&param) == 0 && status() == DLG_FINISHED,
             "error dialog: Open logs the code and reports FINISHED");
    // Opens it again from FINISHED without a Close or a new Initialize in between.
    ST_CHECK(open(&param) == 0 && status() == DLG_FINISHED,
             "error dialog: it can be opened again after finishing");
    // A finished dialog counts as not running, so Close has nothing to do and reports that. The
    // dialog stays initialised for the Terminate below.
    ST_CHECK(close() == CD_NOT_RUNNING, "error dialog: Close when not running is NOT_RUNNING");
    ST_CHECK(terminate() == 0 && status() == DLG_NONE, "error dialog: Terminate");
}

