/*
 * Checks the loader's lookup chain: SHA-1, the NID made from a symbol name, the index that maps an
 * import key to a host address, and the audit table that gives a name its status and note. The
 * Resolve tests share one process-wide index, which their fixture rebuilds from two small tables
 * before each test and replaces afterwards. Keys are built with the runtime's own helpers, so a
 * few literal hashes and NIDs pin those helpers separately. The targets are plain integers,
 * because the tests compare addresses and never call through them.
 */
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "runtime/orvand_audit.h"
#include "runtime/orvand_rt.h"

namespace {

// A NID is 11 characters, as in xbxNatawohc, so 12 bytes hold it with its terminator.
std::string nid(const char* name) {
    char out[12];
    rt_nid(name, out);
    return out;
}

std::string key(const char* name, const char* lib) {
    char out[128];
    rt_import_key(name, lib, out, sizeof out);
    return out;
}

std::string sha1_hex(const std::string& data) {
    Sha1 s;
    sha1_init(&s);
    // Fed in uneven pieces, so that the buffering between blocks is exercised.
    for (size_t at = 0; at < data.size();) {
        // Seven does not divide the 64-byte SHA-1 block: nine pieces make 63 bytes, and the tenth
        // puts one byte in the first block and six in the next.
        const size_t take = std::min<size_t>(7, data.size() - at);
        sha1_update(&s, data.data() + at, take);
        at += take;
    }
    uint8_t digest[20];
    sha1_final(&s, digest);
    char hex[41];
    // Size 3 leaves room for two digits and a terminator, which the next pair overwrites; the last
    // terminator lands in hex[40].
    for (int i = 0; i < 20; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

TEST(Sha1, PublishedVectors) {
    EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // At 56 bytes the message leaves no room in its block for the padding byte and the 8-byte
    // length, so finishing takes a second block.
    EXPECT_EQ(sha1_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // A million bytes are exactly 15625 blocks, so the padding fills a block of its own.
    EXPECT_EQ(sha1_hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// The other tests get their NIDs from rt_nid itself and would accept a hash that is wrong but
// consistent; these literals would not.
TEST(Nid, PlatformVectors) {
    EXPECT_EQ(nid("sceGnmSubmitAndFlipCommandBuffers"), "xbxNatawohc");
    EXPECT_EQ(nid("sceVideoOutSetFlipRate"), "CBiu4mCE1DA");
    EXPECT_EQ(nid("sceKernelCreateEqueue"), "D0OdFMjp46I");
}

int fn_a1, fn_a2, fn_beta, fn_data, fn_func;
void* p(int& x) {
    return &x;
}

const HostSymbol kFirst[] = {
    {"sceAlpha", "libA", p(fn_a1), 0},
    {"sceBeta", nullptr, p(fn_beta), 0},
    {"sceDataOnly", "libA", p(fn_data), 1},
    {"sceFuncOnly", "libA", p(fn_func), 0},
};
// SymbolSet takes the address of the count, so the count is an object of its own and must be
// changed together with the table's rows.
const size_t kFirstCount = 4;
const HostSymbol kSecond[] = {
    {"sceAlpha", nullptr, p(fn_a2), 0},
};
const size_t kSecondCount = 1;
// The order of the sets decides precedence. For libA, sceAlpha matches the first row of both
// tables and the kFirst row wins, giving fn_a1; for libB only the null-library row in kSecond
// fits, giving fn_a2.
const SymbolSet kSets[] = {{kFirst, &kFirstCount}, {kSecond, &kSecondCount}};

class Resolve : public ::testing::Test {
protected:
    void SetUp() override {
        rt_index_rebuild(kSets, std::size(kSets));
    }
    // Takes kSets out of the index, so that a later test in the process does not resolve names to
    // these integers.
    void TearDown() override { rt_index_rebuild(nullptr, 0); }
};

struct Case {
    const char* what;
    std::string key;
    int is_data;
    void* expected;
    const char* name; // resolved name ("" when none)
};

TEST_F(Resolve, PrecedenceAndMatching) {
    const Case cases[] = {
        {"earlier row wins over a later one with the same NID", key("sceAlpha", "libA"), 0,
         &fn_a1, "sceAlpha"},
        {"a row with a library matches only that library; a null-library row any",
         key("sceAlpha", "libB"), 0, &fn_a2, "sceAlpha"},
        {"null library matches any library", key("sceBeta", "libWhatever"), 0, &fn_beta,
         "sceBeta"},
        {"a key without # resolves to nothing, also when its NID exists", nid("sceAlpha"), 0,
         nullptr, ""},
        {"a data import never takes a function row", key("sceFuncOnly", "libA"), 1, nullptr, ""},
        {"a function import never takes a data row", key("sceDataOnly", "libA"), 0, nullptr, ""},
        {"a data import takes its data row", key("sceDataOnly", "libA"), 1, &fn_data,
         "sceDataOnly"},
        {"the NID must match in full, not as a prefix", nid("sceBeta").substr(0, 10) + "#libA", 0,
         nullptr, ""},
        {"a longer NID does not match", nid("sceBeta") + "x#libA", 0, nullptr, ""},
        {"empty library is a library like any other", key("sceAlpha", ""), 0, &fn_a2,
         "sceAlpha"},
        // The GPU library is not started here, so its names stay unresolved.
        {"GPU-library export with the library off", "xbxNatawohc#libSceGnmDriver", 0, nullptr,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The symbol name is the same dummy text for all cases, so the result can depend only on
        // the key and the data flag.
        EXPECT_EQ(rt_resolve(c.key.c_str(), "ignored", c.is_data), c.expected);
        EXPECT_STREQ(rt_resolve_origin(), "runtime");
        // Origin and name describe the latest rt_resolve, so they are read before the next call. A
        // failed lookup must reset the name to empty instead of leaving the previous case's.
        EXPECT_STREQ(rt_resolve_name(), c.name);
    }
}

TEST_F(Resolve, SymbolNameDoesNotDecide) {
    // The import-name list's symbol name is only for reports.
    EXPECT_EQ(rt_resolve(key("sceBeta", "libA").c_str(), "sceAlpha", 0), &fn_beta);
    EXPECT_EQ(rt_resolve(key("sceNothing", "libA").c_str(), "sceAlpha", 0), nullptr);
}

TEST_F(Resolve, FindHostByName) {
    // Without a library to choose by, the earliest row of that name is returned: fn_a1, not fn_a2.
    // Data rows are found too.
    EXPECT_EQ(rt_find_host("sceAlpha"), &fn_a1);
    EXPECT_EQ(rt_find_host("sceDataOnly"), &fn_data);
    EXPECT_EQ(rt_find_host("sceMissing"), nullptr);
}

TEST_F(Resolve, AuditDumpListsEveryIndexRow) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    rt_audit_dump(f);
    // A stream that was just written must be repositioned before it is read.
    std::rewind(f);
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) text += buf;
    std::fclose(f);
    // Each row carries the status and note the audit table gives its name.
    std::string expected;
    // The expected text follows the order of the sets and rows, so the comparison also pins the
    // order of the dump.
    for (const SymbolSet& set : kSets) {
        for (size_t i = 0; i < *set.count; ++i) {
            const HostSymbol& row = set.table[i];
            // A null library is dumped as an empty field, which keeps the later columns in place.
            const char* lib = row.lib ? row.lib : "";
            const char* note = nullptr;
            const char* status =
                rt_audit_status(key(row.name, lib).c_str(), row.name, "runtime", &note);
            expected += std::string(row.name) + "\t" + lib + "\t" + nid(row.name) + "\t" +
                        status + "\t" + note + "\n";
        }
    }
    EXPECT_EQ(text, expected);
    EXPECT_NE(text.find("\tunclassified\t"), std::string::npos);
}

TEST(Audit, ComputedStatuses) {
    const char* note = nullptr;
    EXPECT_STREQ(rt_audit_status("xbxNatawohc#libSceGnmDriver", "sceGnmSubmitAndFlipCommandBuffers",
                                 "gpu", &note),
                 "gpu-library");
    EXPECT_NE(std::strstr(note, "GPU library"), nullptr);
    EXPECT_STREQ(rt_audit_status("x#y", "sceNoSuchRow", "runtime", &note), "unclassified");
    EXPECT_STREQ(note, "no audit row: add one to runtime/orvand_audit");
    // An empty or null name is treated like a name without an audit row.
    EXPECT_STREQ(rt_audit_status("x#y", "", "runtime", &note), "unclassified");
    EXPECT_STREQ(rt_audit_status("x#y", nullptr, "runtime", &note), "unclassified");
}

// Rows whose status and note are fixed texts of the audit table.
TEST(Audit, FixedRows) {
    struct Row {
        const char* name;
        const char* status;
        const char* note;
    };
    const Row rows[] = {
        {"sceKernelGetProcParam", "verified",
         "returns the eboot's SCE_PROCESS_PARAM; read by libc init (boot log)"},
        {"_sceKernelRtldSetApplicationHeapAPI", "partial",
         "callbacks recorded; libc heap is not routed through them"},
        {"__error", "partial",
         "per-thread errno cell; reachability checked by selftest-host, per-thread isolation not "
         "separately tested"},
        {"__stack_chk_guard", "verified", "fixed canary value; read by guest prologues"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const char* note = nullptr;
        EXPECT_STREQ(rt_audit_status("x#libkernel", row.name, "runtime", &note), row.status);
        EXPECT_STREQ(note, row.note);
    }
    // The origin decides before any row: a GPU-library export is never looked up by name.
    const char* note = nullptr;
    EXPECT_STREQ(rt_audit_status("x#libkernel", "sceKernelGetProcParam", "gpu", &note),
                 "gpu-library");
}

} // namespace
