// The Sony controller reader and writer threads against a fake HID device that
// replays input reports written by the test and records the output reports.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/orvand_os.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// One fake controller at a time, plus an unrelated HID device listed first.
struct FakeHid {
    std::mutex m;
    std::condition_variable cv;
    bool plugged = false;
    std::string path;
    uint16_t product = 0;
    size_t in_len = 64, out_len = 32;
    std::deque<Bytes> input;   // reports the reader has not taken yet
    bool in_read = false;      // the reader waits in a read (done with earlier reports)
    std::vector<Bytes> output; // reports written
    int open_handles = 0;
    uintptr_t next_handle = 1;
    uint64_t generation = 0;   // increased by every unplug: old handles fail
    std::vector<std::pair<uintptr_t, uint64_t>> handles;
};
// Never destroyed: the reader and writer threads run until the process ends,
// the reader blocked on this condition variable, and destroying a condition
// variable that a thread waits on is undefined (winpthreads may free it under
// the waiter as the program exits).
FakeHid& g_fake = *new FakeHid;

bool handle_live(uintptr_t h) {
    for (const auto& [id, gen] : g_fake.handles)
        if (id == h) return gen == g_fake.generation && g_fake.plugged;
    return false;
}

OsHidHandle new_handle() {
    const uintptr_t h = g_fake.next_handle++;
    g_fake.handles.push_back({h, g_fake.generation});
    ++g_fake.open_handles;
    return reinterpret_cast<OsHidHandle>(h);
}

int fake_start() {
    return 1;
}

void fake_enumerate(OsHidVisit visit, void* context) {
    std::string path;
    uint16_t product;
    {
        std::lock_guard<std::mutex> hold(g_fake.m);
        if (!g_fake.plugged) return;
        path = g_fake.path;
        product = g_fake.product;
    }
    const OsHidDevice mouse{R"(\\?\hid#vid_046d&pid_c077#1)", 0x046D, 0xC077};
    if (visit(context, &mouse)) return;
    const OsHidDevice pad{path.c_str(), 0x054C, product};
    visit(context, &pad);
}

OsHidHandle fake_open(const char* path, size_t* in_len, size_t* out_len) {
    std::lock_guard<std::mutex> hold(g_fake.m);
    if (!g_fake.plugged || path != g_fake.path) return nullptr;
    if (in_len) *in_len = g_fake.in_len;
    if (out_len) *out_len = g_fake.out_len;
    return new_handle();
}

int fake_read(OsHidHandle handle, uint8_t* buffer, size_t capacity, size_t* length) {
    std::unique_lock<std::mutex> hold(g_fake.m);
    const uintptr_t h = reinterpret_cast<uintptr_t>(handle);
    g_fake.in_read = true;
    g_fake.cv.notify_all();
    g_fake.cv.wait(hold, [&] { return !handle_live(h) || !g_fake.input.empty(); });
    g_fake.in_read = false;
    if (!handle_live(h)) return 0;
    Bytes r = g_fake.input.front();
    g_fake.input.pop_front();
    *length = r.size() < capacity ? r.size() : capacity;
    std::copy(r.begin(), r.begin() + long(*length), buffer);
    return 1;
}

int fake_write(OsHidHandle handle, const uint8_t* report, size_t length) {
    std::lock_guard<std::mutex> hold(g_fake.m);
    if (!handle_live(reinterpret_cast<uintptr_t>(handle))) return 0;
    g_fake.output.emplace_back(report, report + length);
    g_fake.cv.notify_all();
    return 1;
}

OsHidHandle fake_duplicate(OsHidHandle handle) {
    std::lock_guard<std::mutex> hold(g_fake.m);
    const uintptr_t h = reinterpret_cast<uintptr_t>(handle);
    for (const auto& [id, gen] : g_fake.handles) {
        if (id != h) continue;
        const uintptr_t copy = g_fake.next_handle++;
        g_fake.handles.push_back({copy, gen});
        ++g_fake.open_handles;
        return reinterpret_cast<OsHidHandle>(copy);
    }
    return nullptr;
}

void fake_close(OsHidHandle handle) {
    std::lock_guard<std::mutex> hold(g_fake.m);
    const uintptr_t h = reinterpret_cast<uintptr_t>(handle);
    for (auto it = g_fake.handles.begin(); it != g_fake.handles.end(); ++it) {
        if (it->first != h) continue;
        g_fake.handles.erase(it);
        --g_fake.open_handles;
        return;
    }
    ADD_FAILURE() << "closed an unknown handle " << h;
}

const OsHidOps kFakeHid = {fake_start, fake_enumerate, fake_open,  fake_read,
                           fake_write, fake_duplicate, fake_close};

void plug(const std::string& path, uint16_t product, size_t in_len, size_t out_len) {
    std::lock_guard<std::mutex> hold(g_fake.m);
    g_fake.plugged = true;
    g_fake.path = path;
    g_fake.product = product;
    g_fake.in_len = in_len;
    g_fake.out_len = out_len;
    g_fake.input.clear();
}

void unplug() {
    std::lock_guard<std::mutex> hold(g_fake.m);
    g_fake.plugged = false;
    ++g_fake.generation;
    g_fake.cv.notify_all();
}

void push(const Bytes& r) {
    std::lock_guard<std::mutex> hold(g_fake.m);
    g_fake.input.push_back(r);
    g_fake.cv.notify_all();
}

// Waits (up to 10 s) until the reader took and handled every pushed report.
bool drained() {
    std::unique_lock<std::mutex> hold(g_fake.m);
    return g_fake.cv.wait_for(hold, std::chrono::seconds(10),
                              [] { return g_fake.input.empty() && g_fake.in_read; });
}

size_t writes() {
    std::lock_guard<std::mutex> hold(g_fake.m);
    return g_fake.output.size();
}

bool wait_writes(size_t n) {
    std::unique_lock<std::mutex> hold(g_fake.m);
    return g_fake.cv.wait_for(hold, std::chrono::seconds(10),
                              [n] { return g_fake.output.size() >= n; });
}

// Polls until `connected` (and, when given, the buttons) hold; up to 10 s.
bool poll_until(int connected, OsPadState* s) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
        if (os_sonypad_poll(s) == connected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

Bytes ds4_usb(uint8_t b0, uint8_t b1 = 0) {
    Bytes r(64, 0);
    r[0] = 0x01;
    r[1] = r[2] = r[3] = r[4] = 0x80;
    r[5] = b0;
    r[6] = b1;
    return r;
}

TEST(SonyDevice, ReadsLatchesRumblesAndReconnects) {
    os_sonypad_set_hid(&kFakeHid);
    plug(R"(\\?\hid#vid_054c&pid_05c4#1)", 0x05C4, 64, 32);
    OsPadState s;
    ASSERT_TRUE(poll_until(1, &s));
    char name[96];
    os_sonypad_name(name, sizeof name);
    EXPECT_STREQ(name, "DualShock 4 (USB, 054c:05c4)");
    // Through the pad input layer as well: the Sony controller comes first.
    EXPECT_EQ(os_pad_poll(&s, 0, 1), OS_PAD_SONY);

    push(ds4_usb(0x28));
    ASSERT_TRUE(drained());
    ASSERT_EQ(os_sonypad_poll(&s), 1);
    EXPECT_EQ(s.buttons, PADBTN_CROSS);

    // Press and release of CIRCLE between two polls: the next poll shows it once.
    push(ds4_usb(0x08));
    ASSERT_TRUE(drained());
    os_sonypad_poll(&s);
    push(ds4_usb(0x48));
    push(ds4_usb(0x08));
    ASSERT_TRUE(drained());
    ASSERT_EQ(os_sonypad_poll(&s), 1);
    EXPECT_EQ(s.buttons, PADBTN_CIRCLE);
    ASSERT_EQ(os_sonypad_poll(&s), 1);
    EXPECT_EQ(s.buttons, 0u);

    // Rumble: the same strengths twice send one report.
    const size_t before = writes();
    os_pad_rumble(200, 10);
    ASSERT_TRUE(wait_writes(before + 1));
    os_sonypad_rumble(200, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(writes(), before + 1);
    {
        std::lock_guard<std::mutex> hold(g_fake.m);
        const Bytes& r = g_fake.output.back();
        ASSERT_EQ(r.size(), 32u);
        EXPECT_EQ(r[0], 0x05);
        EXPECT_EQ(r[1], 0x01);
        EXPECT_EQ(r[4], 10);
        EXPECT_EQ(r[5], 200);
    }

    // Unplugged: polls report not connected; the writer's and reader's handles close.
    unplug();
    ASSERT_TRUE(poll_until(0, &s));
    // A DualSense over Bluetooth arrives: the current request is sent to it again.
    plug(R"(\\?\hid#{00001124-0000-1000-8000-00805f9b34fb}_vid&0002054c_pid&0ce6#2)", 0x0CE6, 78,
         78);
    ASSERT_TRUE(poll_until(1, &s));
    os_sonypad_name(name, sizeof name);
    EXPECT_STREQ(name, "DualSense (Bluetooth, 054c:0ce6)");
    ASSERT_TRUE(wait_writes(before + 2));
    {
        std::lock_guard<std::mutex> hold(g_fake.m);
        const Bytes& r = g_fake.output.back();
        ASSERT_EQ(r.size(), 78u);
        EXPECT_EQ(r[0], 0x31);
        EXPECT_EQ(r[1], 0x10); // the USB report before it took sequence number 0
        EXPECT_EQ(r[2], 0x10);
        EXPECT_EQ(r[3], 0x03);
        EXPECT_EQ(r[5], 10);
        EXPECT_EQ(r[6], 200);
        // Only the USB handles of the first device are gone: reader, writer and
        // the writer's duplicate of the second device remain.
        EXPECT_EQ(g_fake.open_handles, 3);
    }
    // Its early short reports, then its full ones.
    Bytes simple(10, 0);
    simple[0] = 0x01;
    simple[5] = 0x18; // SQUARE, no d-pad
    push(simple);
    ASSERT_TRUE(drained());
    os_sonypad_poll(&s);
    EXPECT_EQ(s.buttons, PADBTN_SQUARE);
    Bytes full(78, 0);
    full[0] = 0x31;
    full[9] = 0x88; // TRIANGLE
    full[6] = 99;   // l2
    push(full);
    ASSERT_TRUE(drained());
    os_sonypad_poll(&s);
    EXPECT_EQ(s.buttons, PADBTN_TRIANGLE);
    EXPECT_EQ(s.l2, 99);

    // The sequence number advances with every report built.
    os_sonypad_rumble(0, 0);
    ASSERT_TRUE(wait_writes(before + 3));
    std::lock_guard<std::mutex> hold(g_fake.m);
    EXPECT_EQ(g_fake.output.back()[1], 0x20);
    EXPECT_EQ(g_fake.output.back()[6], 0);
}

} // namespace
