/*
 * Serves the guest's network and network-control calls. A call enters through a System V wrapper,
 * looks its socket up by id in a static table, works on the host socket behind it, and reports
 * failure as -1 with a per-thread errno. Receives poll: they drain what the host has, then sleep a
 * millisecond, so time-outs and aborts are noticed between polls. When both locks are needed, a
 * group's mutex comes before the table lock. The network-control half answers from the online flag
 * and one cached local address.
 */
#include "runtime/orvand_net.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "runtime/orvand_rt.h"

// Guest sockets on host UDP sockets. A plain datagram socket owns its host
// socket and sends the guest's bytes unchanged. Peer-to-peer sockets bound to
// one UDP port share a port group: one host socket whose datagrams carry the
// "OP2P" frame naming the virtual source and destination ports. Whichever
// socket of a group receives drains the host socket under the group's mutex
// and queues each frame for the socket it names.

namespace {

// Exactly four bytes with no terminator, so sizeof kMagic is the length to compare and copy.
constexpr char kMagic[4] = {'O', 'P', '2', 'P'};
// Bytes 0-3 hold the magic, 4-5 the source virtual port, 6-7 the destination virtual port; the
// payload starts at 8. A frame of exactly 8 bytes is a valid empty datagram.
constexpr size_t kFrameHeader = 8;

// One malloc block holds the header and the payload, which runs on past data[1]. The queue owns it
// until take_queued, the overflow drop in group_pump or free_queue frees it.
struct QueuedDatagram {
    QueuedDatagram* next;
    OsUdpAddr from;
    uint16_t src_vport; // network byte order
    uint32_t len;
    uint8_t data[1];    // len bytes
};

// Slots are static, so mu still exists after the last socket leaves and the closing thread can
// unlock it. refs counts the sockets bound to the port; the host socket closes when it reaches
// zero.
struct PortGroup {
    int used;
    OsUdp h;
    uint16_t port;      // the bound UDP port, host byte order
    int refs;
    std::mutex mu;      // receiving on h and the queues of the group's sockets
    uint64_t foreign;
    uint64_t undeliverable;
};

// For a peer-to-peer socket, g_sock_lock guards used, group and vport, while the queue fields
// belong to the group's mu, since another socket's receive may append here. The atomics are
// touched by several threads with neither lock held.
struct NetSocket {
    int used;
    OsUdp h;            // own host socket (plain datagram sockets only)
    PortGroup* group;   // set once a peer-to-peer socket is bound
    int type;
    std::atomic<int> nbio;
    std::atomic<int> aborted;
    uint16_t vport;     // network byte order
    std::atomic<uint32_t> rcv_timeo_us;
    char name[32];
    QueuedDatagram* qhead;
    QueuedDatagram* qtail;
    int qcount;
    std::atomic<uint64_t> sent, received, send_errors, recv_errors;
};

// g_online and g_trace are plain ints read without a lock, so rt_net_configure has to run before
// other threads use the network.
int g_online = 0;
int g_trace = 0;
int g_started = 0;
// Guards g_started, so two threads calling init together do not both start the host layer.
std::mutex g_start_lock;
std::mutex g_sock_lock; // the socket and group tables
// Guest ids are the index plus one: socket 1 is g_sock[0], and 0 is no valid id.
NetSocket g_sock[kNetSockets];
PortGroup g_group[kNetPortGroups];
std::atomic<uint64_t> g_trace_lines{0};
std::atomic<int> g_net_pool{0};
// Per thread, so a failing call on one thread cannot overwrite the error another is about to read.
thread_local int t_neterrno = 0;

// Declared ahead of its body because g_probe starts out pointing at it.
uint32_t probe_route();
// Guards the three variables below. g_tried is separate from g_cached because 0 is also a possible
// answer, meaning no address was found.
std::mutex g_local_lock;
uint32_t (*g_probe)() = probe_route;
uint32_t g_cached = 0;
bool g_tried = false;

// The format attribute lets the compiler check arguments against the format string. Calls are
// counted only while tracing is on.
__attribute__((format(printf, 1, 2))) void net_trace(const char* format, ...) {
    if (!g_trace) return;
    const uint64_t n = ++g_trace_lines;
    if (n > uint64_t(kNetTraceLimit)) {
        // The counter is atomic, so exactly one thread sees limit + 1 and the notice appears once,
        // however many threads trace.
        if (n == uint64_t(kNetTraceLimit) + 1)
            rt_logf(
                "net: trace limit of %d lines reached; further calls are counted but not logged",
                kNetTraceLimit);
        return;
    }
    // Longer messages are cut to 511 characters and a terminator.
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    rt_logf("net: %s", line);
}

// Lets a caller set the errno and leave in one statement. Success does not clear the errno, so the
// guest may trust it only after a -1.
int32_t fail_with(int err) {
    t_neterrno = err;
    return -1;
}

// The port arrives in network order and is swapped back for printing. The longest result is 15 + 1
// + 5 characters plus the terminator, 22 bytes, so the callers' 32-byte buffers hold it.
void format_addr(OsUdpAddr a, char* out, size_t n) {
    char ip[16];
    format_ip(a.addr, ip, sizeof ip);
    std::snprintf(out, n, "%s:%u", ip, net_htons(a.port));
}

// The range check comes first because the id is the guest's and indexes the table. The lock is
// released on return, so the socket may be closed by another thread afterwards;
// net_socket_close_host tests used again for that reason.
NetSocket* find(int32_t id) {
    if (id < 1 || id > kNetSockets) return nullptr;
    NetSocket* s = &g_sock[id - 1];
    std::lock_guard<std::mutex> hold(g_sock_lock);
    return s->used ? s : nullptr;
}

// Read under the lock because a bind or a first send on another thread can set the group at that
// moment. Null means not bound yet, or a plain datagram socket.
PortGroup* group_of(NetSocket* s) {
    std::lock_guard<std::mutex> hold(g_sock_lock);
    return s->group;
}

// The host socket that options and shutdown act on.
OsUdp host_socket_of(NetSocket* s) {
    // An unbound peer-to-peer socket has neither, so the answer is then OS_UDP_NONE and callers
    // have to test for it.
    std::lock_guard<std::mutex> hold(g_sock_lock);
    return s->group ? s->group->h : s->h;
}

// Takes ownership of the whole list; null is an empty one. The link is read before its node is
// freed.
void free_queue(QueuedDatagram* d) {
    while (d) {
        QueuedDatagram* next = d->next;
        std::free(d);
        d = next;
    }
}

// Called with g_sock_lock held; *err gets the guest errno on failure.
PortGroup* group_for(uint16_t port, OsUdpAddr address, int* err) {
    // Joining an existing group compares the port alone, and address is then not used. Port 0 asks
    // for a fresh port, so it never joins a group.
    for (PortGroup& g : g_group) {
        if (g.used && g.port == port && port != 0) {
            ++g.refs;
            return &g;
        }
    }
    PortGroup* g = nullptr;
    for (PortGroup& slot : g_group) {
        if (!slot.used) {
            g = &slot;
            break;
        }
    }
    if (!g) {
        *err = SCE_NET_EMFILE;
        return nullptr;
    }
    // The slot is filled in only after every host call has succeeded, so a failure has just the
    // host socket to close and leaves the table as it was.
    int host = 0;
    const OsUdp h = os_udp_open(&host);
    if (h == OS_UDP_NONE) {
        *err = host_to_sce_errno(host);
        return nullptr;
    }
    // Has to precede the bind, since address reuse is decided when the port is claimed.
    os_udp_setopt(h, OS_UDP_REUSEADDR, 1);
    OsUdpAddr bound{};
    host = os_udp_bind(h, address);
    // Reads the address back because a request for port 0 lets the host choose. The real port is
    // what later binds are compared with.
    if (host == 0) host = os_udp_local(h, &bound);
    if (host != 0) {
        os_udp_close(h);
        *err = host_to_sce_errno(host);
        return nullptr;
    }
    g->used = 1;
    g->h = h;
    // Swapping two bytes is its own inverse, so net_htons also converts from network to host
    // order.
    g->port = net_htons(bound.port);
    g->refs = 1;
    g->foreign = 0;
    g->undeliverable = 0;
    return g;
}

// Called with g->mu held: 1 when a datagram was handled, 0 when the host socket
// is empty, -1 with the guest errno in *err on another host error.
int group_pump(PortGroup* g, int* err) {
    uint8_t frame[kNetFrameMax];
    OsUdpAddr from{};
    int host = 0;
    // Takes one datagram, which may be meant for another socket of the group; callers loop until
    // their own queue has something or the host socket is empty.
    const int64_t n = os_udp_recvfrom(g->h, frame, sizeof frame, 0, &from, &host);
    if (n < 0) {
        if (host == OS_NET_EWOULDBLOCK) return 0;
        *err = host_to_sce_errno(host);
        return -1;
    }
    // The length test comes first, so the header reads below stay inside the received bytes.
    if (n < int64_t(kFrameHeader) || std::memcmp(frame, kMagic, sizeof kMagic) != 0) {
        // Every such datagram is counted, but only the first is logged, so a chatty stranger on
        // the port cannot flood the log. The total is reported when the port is released.
        if (g->foreign++ == 0)
            rt_logf("net: a datagram on UDP port %u does not carry this build's virtual-port "
                    "framing and was dropped (both machines must run OrvandTundra; a "
                    "PlayStation 4 is not compatible)",
                    g->port);
        return 1;
    }
    // Both ports stay in network order, as the sender's socket stored them, so they compare with
    // vport without a swap.
    uint16_t src_vport, dst_vport;
    std::memcpy(&src_vport, frame + 4, 2);
    std::memcpy(&dst_vport, frame + 6, 2);
    NetSocket* to = nullptr;
    {
        // g->mu is already held here, which fixes the lock order: group mutex first, then
        // g_sock_lock. Taking them the other way round elsewhere could deadlock.
        std::lock_guard<std::mutex> hold(g_sock_lock);
        // The lowest slot wins. Binds refuse duplicates of a non-zero virtual port but let several
        // sockets share virtual port 0, in which case the first of them receives.
        for (NetSocket& s : g_sock) {
            if (s.used && s.group == g && s.vport == dst_vport) {
                to = &s;
                break;
            }
        }
    }
    if (!to) {
        ++g->undeliverable;
        return 1;
    }
    // Only a close removes the socket, and a close takes g->mu first.
    const uint32_t len = uint32_t(n - int64_t(kFrameHeader));
    // sizeof already includes data[1] and padding, so the block is slightly larger than needed and
    // never zero-sized, even for an empty payload.
    auto* d = static_cast<QueuedDatagram*>(std::malloc(sizeof(QueuedDatagram) + len));
    // Out of memory loses this datagram, as UDP allows. Returning 1 still tells the caller that
    // the host socket may hold more.
    if (!d) return 1;
    d->next = nullptr;
    d->from = from;
    d->src_vport = src_vport;
    d->len = len;
    std::memcpy(d->data, frame + kFrameHeader, len);
    // A full queue drops its oldest entry to admit the new one, so a socket nobody reads holds at
    // most kNetQueueMax datagrams and keeps the latest.
    if (to->qcount == kNetQueueMax) {
        QueuedDatagram* oldest = to->qhead;
        to->qhead = oldest->next;
        // With a limit of one, the drop empties the queue; a stale qtail would then make the
        // append below write through freed memory.
        if (!to->qhead) to->qtail = nullptr;
        --to->qcount;
        std::free(oldest);
    }
    if (to->qtail)
        to->qtail->next = d;
    else
        to->qhead = d;
    to->qtail = d;
    ++to->qcount;
    return 1;
}

// Called with the group's mu held: copies the oldest queued datagram of s.
int64_t take_queued(NetSocket* s, void* buffer, size_t length, bool peek, OsUdpAddr* from,
                    uint16_t* vport) {
    // The queue must not be empty; the receive loop tests qhead under the same lock before
    // calling.
    QueuedDatagram* d = s->qhead;
    // A short buffer truncates: a 100-byte datagram read into 40 bytes returns 40, and unless this
    // is a peek the other 60 are lost with the node.
    const size_t n = d->len < length ? d->len : length;
    // With length 0 the buffer may be null, and memcpy must not be given a null pointer even for
    // no bytes.
    if (n) std::memcpy(buffer, d->data, n);
    *from = d->from;
    *vport = d->src_vport;
    if (!peek) {
        s->qhead = d->next;
        if (!s->qhead) s->qtail = nullptr;
        --s->qcount;
        std::free(d);
    }
    return int64_t(n);
}

// Reads and clears in one atomic step, so one abort ends one receive and a second receive does not
// see it again.
bool take_abort(NetSocket* s) {
    return s->aborted.exchange(0) != 0;
}

// The sender is optional: a null address skips it. Without a length pointer the buffer must have
// room for the whole structure.
void write_sender(void* address, uint32_t* address_length, OsUdpAddr from, uint16_t vport) {
    if (!address) return;
    SceNetSockaddrIn out{};
    out.sin_len = sizeof out;
    out.sin_family = SCE_NET_AF_INET;
    out.sin_port = from.port;
    out.sin_addr = from.addr;
    out.sin_vport = vport;
    size_t n = sizeof out;
    if (address_length) {
        // The guest's length limits the copy: 8 copies the first 8 bytes, and zero or a negative
        // value copies none. The full size is reported back either way, so the guest can tell that
        // its buffer was short.
        const int32_t given = int32_t(*address_length);
        n = given > 0 ? (size_t(given) < sizeof out ? size_t(given) : sizeof out) : 0;
    }
    std::memcpy(address, &out, n);
    if (address_length) *address_length = sizeof out;
}

// Finds this machine's address by connecting a UDP socket and asking which local address the host
// chose. Connecting a datagram socket transmits nothing, so the target need not exist. Returns 0
// when a step fails; the result is in network order.
uint32_t probe_route() {
    // The answer is kept for the run, so it must not depend on whether the
    // guest started the network library before its first question.
    if (os_net_start() != 0) return 0;
    int err = 0;
    const OsUdp h = os_udp_open(&err);
    if (h == OS_UDP_NONE) return 0;
    uint32_t addr = 0;
    OsUdpAddr route{};
    os_inet_pton4("192.168.1.1", &route.addr);
    route.port = net_htons(9);
    OsUdpAddr local{};
    if (os_udp_connect(h, route) == 0 && os_udp_local(h, &local) == 0) addr = local.addr;
    os_udp_close(h);
    return addr;
}

} // namespace

// ---------------------------------------------------------------------------
// Host side

void rt_net_configure(int online, int trace) {
    g_online = online;
    g_trace = trace;
}

int rt_net_online() {
    return g_online;
}

void format_ip(uint32_t addr, char* out, size_t n) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&addr);
    std::snprintf(out, n, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

// Leaves *out and *vport untouched when it returns false. Port and virtual port are passed on in
// network order.
bool from_guest_addr(const void* address, uint32_t length, OsUdpAddr* out, uint16_t* vport) {
    if (!address || length < 8) return false;
    SceNetSockaddrIn a{};
    // The structure is zeroed first and at most its own size is copied, so fields past a shorter
    // guest length read as 0 and a longer length is harmless. The copy also removes any alignment
    // demand on the guest pointer.
    std::memcpy(&a, address, length < sizeof a ? length : sizeof a);
    if (a.sin_family != SCE_NET_AF_INET) return false;
    out->addr = a.sin_addr;
    out->port = a.sin_port;
    *vport = a.sin_vport;
    return true;
}

// Maps by table because the two sides number their errors differently. Host codes without a row
// become EINVAL, and a handle that is no socket reads as EBADF like a closed one.
int host_to_sce_errno(int host_error) {
    static constexpr struct {
        int host, sce;
    } kMap[] = {
        {OS_NET_EINTR, SCE_NET_EINTR},
        {OS_NET_EBADF, SCE_NET_EBADF},
        {OS_NET_EACCES, SCE_NET_EACCES},
        {OS_NET_EFAULT, SCE_NET_EFAULT},
        {OS_NET_EMFILE, SCE_NET_EMFILE},
        {OS_NET_EWOULDBLOCK, SCE_NET_EAGAIN},
        {OS_NET_ENOTSOCK, SCE_NET_EBADF},
        {OS_NET_EMSGSIZE, SCE_NET_EMSGSIZE},
        {OS_NET_EPROTONOSUPPORT, SCE_NET_EPROTONOSUPPORT},
        {OS_NET_EOPNOTSUPP, SCE_NET_EOPNOTSUPP},
        {OS_NET_EAFNOSUPPORT, SCE_NET_EAFNOSUPPORT},
        {OS_NET_EADDRINUSE, SCE_NET_EADDRINUSE},
        {OS_NET_EADDRNOTAVAIL, SCE_NET_EADDRNOTAVAIL},
        {OS_NET_ENETDOWN, SCE_NET_ENETDOWN},
        {OS_NET_ECONNRESET, SCE_NET_ECONNRESET},
        {OS_NET_ETIMEDOUT, SCE_NET_ETIMEDOUT},
    };
    for (const auto& row : kMap)
        if (row.host == host_error) return row.sce;
    return SCE_NET_EINVAL;
}

// The lock is held during the probe, so callers arriving together wait and share one answer. A
// failed probe is kept too: 0 is returned from then on until the probe is replaced.
uint32_t local_ipv4() {
    std::lock_guard<std::mutex> hold(g_local_lock);
    if (!g_tried) {
        g_cached = g_probe();
        g_tried = true;
    }
    return g_cached;
}

// Null restores the built-in route probe. Clearing the cached answer makes the next local_ipv4
// call ask the new probe.
void rt_net_set_address_probe(uint32_t (*probe)()) {
    std::lock_guard<std::mutex> hold(g_local_lock);
    g_probe = probe ? probe : probe_route;
    g_tried = false;
    g_cached = 0;
}

OsUdp rt_net_host_socket(int socket) {
    NetSocket* s = find(socket);
    return s ? host_socket_of(s) : OS_UDP_NONE;
}

// Returns host byte order, and 0 for an unknown id, for a socket without a host socket, or when
// the host cannot name the port.
uint16_t rt_net_socket_port(int socket) {
    NetSocket* s = find(socket);
    if (!s) return 0;
    const OsUdp h = host_socket_of(s);
    OsUdpAddr local{};
    if (h == OS_UDP_NONE || os_udp_local(h, &local) != 0) return 0;
    return net_htons(local.port);
}

// ---------------------------------------------------------------------------
// libSceNet

static __attribute__((noinline)) int32_t net_init_host() {
    std::lock_guard<std::mutex> hold(g_start_lock);
    // Repeated calls succeed without starting the host layer again; netctl_init comes through here
    // as well.
    if (g_started) return 0;
    // The guest is told 0 even when the start fails. g_started stays 0, so a later init tries
    // again.
    if (os_net_start() != 0) {
        rt_logf("net: WSAStartup failed; the network library stays offline");
        return 0;
    }
    g_started = 1;
    rt_logf("sceNetInit: network layer %s",
            g_online
                ? "ENABLED (real host UDP sockets; no PlayStation Network service is contacted)"
                : "offline (no --online: socket creation reports ENETDOWN)");
    return 0;
}

__attribute__((sysv_abi)) int32_t net_term() {
    return 0;
}

__attribute__((sysv_abi)) int32_t net_pool_create(const char* name, int32_t size, int32_t flags) {
    (void)size;
    (void)flags;
    // Ids count up from 1 and are not reused. No memory stands behind a pool, which is why
    // destroying one has nothing to do.
    const int id = ++g_net_pool;
    rt_logf("sceNetPoolCreate('%s') -> pool %d (bookkeeping only)", name ? name : "", id);
    return id;
}

__attribute__((sysv_abi)) int32_t net_pool_destroy(int32_t id) {
    (void)id;
    return 0;
}

__attribute__((sysv_abi)) int* net_errno_loc() {
    // The pointer belongs to the calling thread: another thread has to call this itself to see its
    // own errno.
    return &t_neterrno;
}

__attribute__((sysv_abi)) uint16_t net_htons(uint16_t v) {
    // Swaps unconditionally, which is right on a little-endian host: 0x1234 becomes 0x3412.
    return __builtin_bswap16(v);
}

__attribute__((sysv_abi)) uint32_t net_htonl(uint32_t v) {
    return __builtin_bswap32(v);
}

__attribute__((sysv_abi)) int32_t net_inet_pton(int32_t family, const char* text, void* out) {
    // Unsupported families and null pointers give 0 and leave the errno alone.
    if (family != SCE_NET_AF_INET || !text || !out) return 0;
    return os_inet_pton4(text, out);
}

static __attribute__((noinline)) int32_t net_socket_host(const char* name, int32_t family,
                                                         int32_t type, int32_t protocol) {
    if (!name) name = "";
    if (!g_online) {
        rt_logf("sceNetSocket('%s', family %d, type %d, protocol %d): the runtime is offline "
                "(start with --online) -> ENETDOWN",
                name, family, type, protocol);
        return fail_with(SCE_NET_ENETDOWN);
    }
    if (family != SCE_NET_AF_INET) return fail_with(SCE_NET_EAFNOSUPPORT);
    if (type != SCE_NET_SOCK_DGRAM && type != SCE_NET_SOCK_DGRAM_P2P) {
        rt_logf("sceNetSocket('%s'): socket type %d is not implemented (only datagram sockets "
                "are) -> EPROTONOSUPPORT",
                name, type);
        return fail_with(SCE_NET_EPROTONOSUPPORT);
    }
    OsUdp h = OS_UDP_NONE;
    // A plain socket gets its host socket now. A peer-to-peer one waits for its bind or first
    // send, because the host socket depends on the port it will share.
    if (type == SCE_NET_SOCK_DGRAM) {
        int host = 0;
        h = os_udp_open(&host);
        if (h == OS_UDP_NONE) return fail_with(host_to_sce_errno(host));
    }
    int slot = -1;
    {
        // Finding the slot and marking it used happen under one lock, so two threads cannot take
        // the same one.
        std::lock_guard<std::mutex> hold(g_sock_lock);
        for (int i = 0; i < kNetSockets; ++i) {
            if (!g_sock[i].used) {
                slot = i;
                break;
            }
        }
        // Every field is set again because slots are reused and would otherwise keep the previous
        // socket's state.
        if (slot >= 0) {
            NetSocket& s = g_sock[slot];
            s.used = 1;
            s.h = h;
            s.group = nullptr;
            s.type = type;
            s.nbio = 0;
            s.aborted = 0;
            s.vport = 0;
            s.rcv_timeo_us = 0;
            std::snprintf(s.name, sizeof s.name, "%s", name);
            s.qhead = s.qtail = nullptr;
            s.qcount = 0;
            s.sent = s.received = s.send_errors = s.recv_errors = 0;
        }
    }
    // The host socket was opened before the table was searched, so a full table has to give it
    // back here.
    if (slot < 0) {
        os_udp_close(h);
        return fail_with(SCE_NET_EMFILE);
    }
    rt_logf("sceNetSocket('%s', type %s) -> socket %d", g_sock[slot].name,
            type == SCE_NET_SOCK_DGRAM ? "DGRAM" : "DGRAM_P2P", slot + 1);
    return slot + 1;
}

static __attribute__((noinline)) int32_t net_bind_host(int32_t socket, const void* address,
                                                       uint32_t length) {
    NetSocket* s = find(socket);
    if (!s) return fail_with(SCE_NET_EBADF);
    OsUdpAddr at{};
    uint16_t vport = 0;
    if (!from_guest_addr(address, length, &at, &vport)) return fail_with(SCE_NET_EINVAL);
    char text[32];
    // A plain socket binds its own host socket and leaves the groups alone.
    if (s->type == SCE_NET_SOCK_DGRAM) {
        const int host = os_udp_bind(s->h, at);
        if (host != 0) {
            const int err = host_to_sce_errno(host);
            rt_logf("sceNetBind(socket %d): host bind failed (console errno %d)", socket, err);
            return fail_with(err);
        }
        s->vport = vport;
        // Starts as the requested address, so the log line still has something to show if the host
        // cannot report the real one.
        OsUdpAddr bound = at;
        os_udp_local(s->h, &bound);
        format_addr(bound, text, sizeof text);
        rt_logf("sceNetBind(socket %d '%s') -> %s", socket, s->name, text);
        return 0;
    }
    const uint16_t port = net_htons(at.port);
    // Held from the duplicate check to the assignment, so two sockets cannot both pass the check
    // and take the same virtual port. group_for relies on this lock too.
    std::lock_guard<std::mutex> hold(g_sock_lock);
    // A socket binds once (an implicit bind by a send counts), as a host socket does.
    if (s->group) return fail_with(SCE_NET_EINVAL);
    // Virtual ports need to be unique only within one UDP port: 5 on port 4000 and 5 on port 4001
    // can coexist.
    if (vport != 0) {
        for (const NetSocket& other : g_sock) {
            if (&other == s || !other.used || other.type != SCE_NET_SOCK_DGRAM_P2P) continue;
            if (other.group && other.group->port == port && other.vport == vport) {
                rt_logf("sceNetBind(socket %d): virtual port %u on UDP port %u is already in use",
                        socket, net_htons(vport), port);
                return fail_with(SCE_NET_EADDRINUSE);
            }
        }
    }
    int err = 0;
    PortGroup* g = group_for(port, at, &err);
    if (!g) return fail_with(err);
    s->group = g;
    s->vport = vport;
    // Shows the group's port, not the requested one, which differ when the guest asked for port 0.
    format_addr(OsUdpAddr{at.addr, net_htons(g->port)}, text, sizeof text);
    rt_logf("sceNetBind(socket %d '%s', P2P) -> %s virtual port %u (%d socket(s) share this UDP "
            "port)",
            socket, s->name, text, net_htons(vport), g->refs);
    return 0;
}

static __attribute__((noinline)) int32_t net_sendto_host(int32_t socket, const void* buffer,
                                                         size_t length, int32_t flags,
                                                         const void* address,
                                                         uint32_t address_length) {
    NetSocket* s = find(socket);
    if (!s) return fail_with(SCE_NET_EBADF);
    // A null buffer is accepted for an empty datagram.
    if (!buffer && length) return fail_with(SCE_NET_EFAULT);
    OsUdpAddr to{};
    uint16_t dst_vport = 0;
    if (!from_guest_addr(address, address_length, &to, &dst_vport))
        return fail_with(SCE_NET_EINVAL);
    int host = 0;
    int64_t n = -1;
    if (s->type == SCE_NET_SOCK_DGRAM) {
        n = os_udp_sendto(s->h, buffer, length, to, &host);
    } else {
        PortGroup* g;
        {
            // Tested and set under the lock, so two first sends on one socket cannot create two
            // groups.
            std::lock_guard<std::mutex> hold(g_sock_lock);
            if (!s->group) {
                int err = 0;
                // Sending before a bind binds implicitly to a port of the host's choice. The
                // virtual port stays 0, and a later bind is refused because the group is set.
                s->group = group_for(0, OsUdpAddr{0, 0}, &err);
                if (!s->group) return fail_with(err);
            }
            g = s->group;
        }
        // Keeps the copy below within frame, which needs room for the payload and the 8 header
        // bytes.
        if (length > kNetPayloadMax) return fail_with(SCE_NET_EMSGSIZE);
        uint8_t frame[kNetFrameMax];
        std::memcpy(frame, kMagic, sizeof kMagic);
        std::memcpy(frame + 4, &s->vport, 2);
        std::memcpy(frame + 6, &dst_vport, 2);
        if (length) std::memcpy(frame + kFrameHeader, buffer, length);
        n = os_udp_sendto(g->h, frame, length + kFrameHeader, to, &host);
        // The guest must not see the header in the count: a 100-byte payload goes out as 108 bytes
        // and returns 100.
        if (n >= int64_t(kFrameHeader)) n -= int64_t(kFrameHeader);
    }
    if (n < 0) {
        const int err = host_to_sce_errno(host);
        ++s->send_errors;
        net_trace("sendto(socket %d, %llu bytes) failed, console errno %d", socket,
                  (unsigned long long)length, err);
        return fail_with(err);
    }
    ++s->sent;
    char text[32];
    format_addr(to, text, sizeof text);
    net_trace("sendto(socket %d '%s', %d bytes, flags 0x%x) -> %s virtual port %u", socket, s->name,
              int(n), unsigned(flags), text, net_htons(dst_vport));
    return int32_t(n);
}

static __attribute__((noinline)) int32_t net_recvfrom_host(int32_t socket, void* buffer,
                                                           size_t length, int32_t flags,
                                                           void* address,
                                                           uint32_t* address_length) {
    NetSocket* s = find(socket);
    if (!s) return fail_with(SCE_NET_EBADF);
    if (!buffer && length) return fail_with(SCE_NET_EFAULT);
    const bool peek = (flags & SCE_NET_MSG_PEEK) != 0;
    // Decided once on entry, so switching non-blocking mode during a wait affects the next
    // receive, not this one.
    const bool wait = !(flags & SCE_NET_MSG_DONTWAIT) && !s->nbio;
    // An abort made while no receive was running is consumed here and fails this call at once,
    // even if data is waiting.
    if (take_abort(s)) return fail_with(SCE_NET_EINTR);
    OsUdpAddr from{};
    uint16_t vport = 0;
    int64_t n = -1;
    uint64_t waited_us = 0; // counts polls at 1000 µs each, whatever the real sleep was
    for (;;) {
        int host = 0;
        if (s->type == SCE_NET_SOCK_DGRAM) {
            n = os_udp_recvfrom(s->h, buffer, length, peek, &from, &host);
            if (n >= 0) break;
            if (host != OS_NET_EWOULDBLOCK) {
                const int err = host_to_sce_errno(host);
                ++s->recv_errors;
                net_trace("recvfrom(socket %d) failed, console errno %d", socket, err);
                return fail_with(err);
            }
        } else {
            PortGroup* g = group_of(s);
            // Without a group no datagram can arrive, so even a blocking receive returns at once
            // instead of waiting.
            if (!g) return fail_with(SCE_NET_EAGAIN);
            int err = 0;
            {
                // Held across draining and taking, so whatever is pumped for this socket is still
                // there when it is taken. It is released before the sleep, letting other sockets
                // of the group receive and close.
                std::lock_guard<std::mutex> hold(g->mu);
                for (;;) {
                    // The queue is looked at before the host socket, because another socket's
                    // receive may already have queued data here; this also keeps arrival order.
                    if (s->qhead) {
                        n = take_queued(s, buffer, length, peek, &from, &vport);
                        break;
                    }
                    const int r = group_pump(g, &err);
                    // Zero means the host socket is empty and leaves err at 0; a negative result
                    // has set err. In both cases n is still -1.
                    if (r <= 0) break;
                }
            }
            if (n >= 0) break;
            if (err) {
                ++s->recv_errors;
                net_trace("recvfrom(socket %d) failed, console errno %d", socket, err);
                return fail_with(err);
            }
        }
        if (!wait) return fail_with(SCE_NET_EAGAIN);
        // Read again on each turn, so a new time-out reaches a waiting receive. Zero waits without
        // limit. With 2500 the loop sleeps three times, as 2000 is still below it and 3000 is not.
        const uint32_t timeout = s->rcv_timeo_us;
        if (timeout && waited_us >= timeout) return fail_with(SCE_NET_EAGAIN);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        waited_us += 1000;
        if (take_abort(s)) return fail_with(SCE_NET_EINTR);
    }
    ++s->received;
    // For a plain datagram socket vport is still 0, since its datagrams carry no virtual port.
    write_sender(address, address_length, from, vport);
    char text[32];
    format_addr(from, text, sizeof text);
    net_trace("recvfrom(socket %d '%s') <- %d bytes from %s virtual port %u", socket, s->name,
              int(n), text, net_htons(vport));
    return int32_t(n);
}

static __attribute__((noinline)) int32_t net_setsockopt_host(int32_t socket, int32_t level,
                                                             int32_t option, const void* value,
                                                             uint32_t value_length) {
    NetSocket* s = find(socket);
    if (!s) return fail_with(SCE_NET_EBADF);
    if (!value || value_length < 4) return fail_with(SCE_NET_EINVAL);
    // Options are read as one 32-bit integer; bytes beyond the first four are ignored.
    int v;
    std::memcpy(&v, value, sizeof v);
    const OsUdp h = host_socket_of(s);
    // Receive time-out and non-blocking mode are the socket's own state, so they
    // take effect before a peer-to-peer socket has a host socket.
    const bool own_state = option == SCE_NET_SO_RCVTIMEO || option == SCE_NET_SO_NBIO;
    if (h == OS_UDP_NONE && !own_state) {
        net_trace("setsockopt(socket %d, option 0x%x) before bind: recorded only", socket,
                  unsigned(option));
        return 0;
    }
    if (level != SCE_NET_SOL_SOCKET) {
        net_trace("setsockopt(socket %d, level 0x%x, option 0x%x) accepted without effect", socket,
                  unsigned(level), unsigned(option));
        return 0;
    }
    // h can be OS_UDP_NONE here only for the two options that do not use it. For a bound
    // peer-to-peer socket, h is the group's, so a host option applies to every socket on that UDP
    // port.
    switch (option) {
    case SCE_NET_SO_REUSEADDR: os_udp_setopt(h, OS_UDP_REUSEADDR, v != 0); break;
    case SCE_NET_SO_BROADCAST: os_udp_setopt(h, OS_UDP_BROADCAST, v != 0); break;
    case SCE_NET_SO_SNDBUF: os_udp_setopt(h, OS_UDP_SNDBUF, v); break;
    case SCE_NET_SO_RCVBUF: os_udp_setopt(h, OS_UDP_RCVBUF, v); break;
    case SCE_NET_SO_SNDTIMEO: break;
    // Stored in microseconds, the unit in which the receive loop counts its polls.
    case SCE_NET_SO_RCVTIMEO: s->rcv_timeo_us = uint32_t(v); break;
    case SCE_NET_SO_NBIO:
        s->nbio = v != 0;
        net_trace("setsockopt(socket %d, SO_NBIO %d)", socket, v);
        break;
    case SCE_NET_SO_REUSEPORT:
    case SCE_NET_SO_PRIORITY:
        net_trace("setsockopt(socket %d, option 0x%x) accepted without effect", socket,
                  unsigned(option));
        break;
    default:
        net_trace("setsockopt(socket %d, SOL_SOCKET option 0x%x) accepted without effect", socket,
                  unsigned(option));
        break;
    }
    return 0;
}

static __attribute__((noinline)) int32_t net_shutdown_host(int32_t socket, int32_t how) {
    NetSocket* s = find(socket);
    if (!s) return fail_with(SCE_NET_EBADF);
    const OsUdp h = host_socket_of(s);
    // Passes 0 and 1 through and turns any other value into 2. A peer-to-peer socket that was
    // never bound has nothing to shut down and still reports success.
    if (h != OS_UDP_NONE) os_udp_shutdown(h, how == 0 ? 0 : how == 1 ? 1 : 2);
    net_trace("shutdown(socket %d, how %d)", socket, how);
    return 0;
}

static __attribute__((noinline)) int32_t net_socket_abort_host(int32_t socket, int32_t flags) {
    NetSocket* s = find(socket);
    if (!s) return fail_with(SCE_NET_EBADF);
    // Merely raises a flag, which a waiting receive sees after its current sleep. Several aborts
    // before that count as one.
    s->aborted = 1;
    net_trace("socketAbort(socket %d, flags 0x%x)", socket, unsigned(flags));
    return 0;
}

static __attribute__((noinline)) int32_t net_socket_close_host(int32_t socket) {
    NetSocket* s = find(socket);
    if (!s) return fail_with(SCE_NET_EBADF);
    // Only a first guess, since the group's mutex has to be locked before g_sock_lock and the
    // group may change until both are held.
    PortGroup* g = group_of(s);
    QueuedDatagram* detached = nullptr;
    for (;;) {
        // Starts out owning nothing, because a plain or unbound socket has no group mutex to lock.
        std::unique_lock<std::mutex> group_hold;
        if (g) group_hold = std::unique_lock<std::mutex>(g->mu);
        std::lock_guard<std::mutex> hold(g_sock_lock);
        if (!s->used) return fail_with(SCE_NET_EBADF); // closed meanwhile by another thread
        if (s->group != g) {
            g = s->group; // bound meanwhile: lock the group it has now
            // Leaving the scope releases both locks, so the next turn can take the new group's
            // mutex in the right order.
            continue;
        }
        rt_logf("sceNetSocketClose(socket %d '%s'): %llu datagrams sent, %llu received, %llu send "
                "errors, %llu receive errors, %d still queued",
                socket, s->name, (unsigned long long)s->sent, (unsigned long long)s->received,
                (unsigned long long)s->send_errors, (unsigned long long)s->recv_errors, s->qcount);
        os_udp_close(s->h);
        s->h = OS_UDP_NONE;
        // The queue is unhooked under the locks and freed after they are released, which keeps the
        // hold short; by then no other thread can reach it.
        detached = s->qhead;
        s->qhead = s->qtail = nullptr;
        s->qcount = 0;
        s->group = nullptr;
        s->used = 0;
        // Released with both locks held, so no receive of the group is pumping.
        if (g && --g->refs == 0) {
            rt_logf("net: UDP port %u released (%llu datagrams without this framing, %llu for an "
                    "unknown virtual port)",
                    g->port, (unsigned long long)g->foreign, (unsigned long long)g->undeliverable);
            os_udp_close(g->h);
            g->h = OS_UDP_NONE;
            g->used = 0;
        }
        break;
    }
    free_queue(detached);
    return 0;
}

// ---------------------------------------------------------------------------
// libSceNetCtl

__attribute__((sysv_abi)) int32_t netctl_init() {
    // Shares the start with net_init, so the guest may initialise the two libraries in either
    // order.
    return net_init();
}

__attribute__((sysv_abi)) void netctl_term() {}

static __attribute__((noinline)) int32_t netctl_get_state_host(int32_t* state) {
    if (!state) return int32_t(NETCTL_ERR_NOT_INITIALIZED);
    *state = g_online && local_ipv4() ? NETCTL_STATE_IPOBTAINED : NETCTL_STATE_DISCONNECTED;
    return 0;
}

static __attribute__((noinline)) int32_t netctl_get_info_host(int32_t code, void* info) {
    if (!info) return int32_t(NETCTL_ERR_INVALID_ADDR);
    // Offline never runs the probe and counts as having no address, so every information code then
    // fails alike.
    const uint32_t addr = g_online ? local_ipv4() : 0;
    if (!addr) return int32_t(NETCTL_ERR_NOT_CONNECTED);
    const int32_t link = 1, device = 0;
    switch (code) {
    case NETCTL_INFO_LINK: std::memcpy(info, &link, sizeof link); return 0;
    case NETCTL_INFO_DEVICE: std::memcpy(info, &device, sizeof device); return 0;
    case NETCTL_INFO_IP_ADDRESS: {
        // Zero-filled and copied whole, so the guest's buffer must hold 16 bytes and gets no stray
        // stack bytes after the text.
        char text[16] = {};
        format_ip(addr, text, sizeof text);
        std::memcpy(info, text, sizeof text);
        rt_logf("sceNetCtlGetInfo(IP address) -> %s", text);
        return 0;
    }
    default:
        rt_logf("sceNetCtlGetInfo: information code %d is not implemented -> NOT_CONNECTED", code);
        return int32_t(NETCTL_ERR_NOT_CONNECTED);
    }
}

static __attribute__((noinline)) int32_t netctl_get_nat_info_host(void* info) {
    if (!info) return int32_t(NETCTL_ERR_INVALID_ADDR);
    if (!g_online) return int32_t(NETCTL_ERR_NOT_CONNECTED);
    // Fixed answers apart from the last word, the local address in network order, which is 0 if
    // the probe found none. The guest's buffer must hold these 16 bytes.
    const uint32_t words[4] = {16, 1, 2, local_ipv4()};
    std::memcpy(info, words, sizeof words);
    rt_logf("sceNetCtlGetNatInfo -> NAT type 2 (not probed; reported so the game does not treat "
            "the connection as unusable)");
    return 0;
}

// ---------------------------------------------------------------------------
// Guest entry points. The bodies above use the host convention: gcc cannot emit
// the unwind data of their lock cleanups inside a System V function.

__attribute__((sysv_abi)) int32_t net_init() {
    // The bodies are marked noinline for this: inlined here, their lock cleanups would end up in
    // the System V frame after all.
    return net_init_host();
}

__attribute__((sysv_abi)) int32_t net_socket(const char* name, int32_t family, int32_t type,
                                             int32_t protocol) {
    return net_socket_host(name, family, type, protocol);
}

__attribute__((sysv_abi)) int32_t net_bind(int32_t socket, const void* address, uint32_t length) {
    return net_bind_host(socket, address, length);
}

__attribute__((sysv_abi)) int32_t net_sendto(int32_t socket, const void* buffer, size_t length,
                                             int32_t flags, const void* address,
                                             uint32_t address_length) {
    return net_sendto_host(socket, buffer, length, flags, address, address_length);
}

__attribute__((sysv_abi)) int32_t net_recvfrom(int32_t socket, void* buffer, size_t length,
                                               int32_t flags, void* address,
                                               uint32_t* address_length) {
    return net_recvfrom_host(socket, buffer, length, flags, address, address_length);
}

__attribute__((sysv_abi)) int32_t net_setsockopt(int32_t socket, int32_t level, int32_t option,
                                                 const void* value, uint32_t value_length) {
    return net_setsockopt_host(socket, level, option, value, value_length);
}

__attribute__((sysv_abi)) int32_t net_shutdown(int32_t socket, int32_t how) {
    return net_shutdown_host(socket, how);
}

__attribute__((sysv_abi)) int32_t net_socket_close(int32_t socket) {
    return net_socket_close_host(socket);
}

__attribute__((sysv_abi)) int32_t net_socket_abort(int32_t socket, int32_t flags) {
    return net_socket_abort_host(socket, flags);
}

__attribute__((sysv_abi)) int32_t netctl_get_state(int32_t* state) {
    return netctl_get_state_host(state);
}

__attribute__((sysv_abi)) int32_t netctl_get_info(int32_t code, void* info) {
    return netctl_get_info_host(code, info);
}

__attribute__((sysv_abi)) int32_t netctl_get_nat_info(void* info) {
    return netctl_get_nat_info_host(info);
}

// ---------------------------------------------------------------------------
// Host table

#define NET_ROW(name, fn) {name, "libSceNet", reinterpret_cast<void*>(&fn), 0}
#define CTL_ROW(name, fn) {name, "libSceNetCtl", reinterpret_cast<void*>(&fn), 0}

// Pairs each guest-visible library and function name with its host address. The entries must be
// the System V wrappers, not the _host bodies, because the guest passes its arguments in that
// convention.
const HostSymbol net_symbols[] = {
    NET_ROW("sceNetInit", net_init),
    NET_ROW("sceNetTerm", net_term),
    NET_ROW("sceNetPoolCreate", net_pool_create),
    NET_ROW("sceNetPoolDestroy", net_pool_destroy),
    NET_ROW("sceNetErrnoLoc", net_errno_loc),
    NET_ROW("sceNetHtons", net_htons),
    NET_ROW("sceNetHtonl", net_htonl),
    NET_ROW("sceNetInetPton", net_inet_pton),
    NET_ROW("sceNetSocket", net_socket),
    NET_ROW("sceNetBind", net_bind),
    NET_ROW("sceNetSendto", net_sendto),
    NET_ROW("sceNetRecvfrom", net_recvfrom),
    NET_ROW("sceNetSetsockopt", net_setsockopt),
    NET_ROW("sceNetShutdown", net_shutdown),
    NET_ROW("sceNetSocketClose", net_socket_close),
    NET_ROW("sceNetSocketAbort", net_socket_abort),
    CTL_ROW("sceNetCtlInit", netctl_init),
    CTL_ROW("sceNetCtlTerm", netctl_term),
    CTL_ROW("sceNetCtlGetState", netctl_get_state),
    CTL_ROW("sceNetCtlGetInfo", netctl_get_info),
    CTL_ROW("sceNetCtlGetNatInfo", netctl_get_nat_info),
};
// Computed from the array, so adding a row needs no second edit.
const size_t net_symbols_count = sizeof net_symbols / sizeof net_symbols[0];

#undef NET_ROW
#undef CTL_ROW
