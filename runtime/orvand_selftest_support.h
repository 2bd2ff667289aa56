#pragma once

// What the self-test's source files share: the reporting of one check, the
// lookup of guest functions in the host tables and the groups that live
// beside the harness (orvand_selftest_net.cpp).

#include "runtime/orvand_rt.h"

// Counts one check and logs its line; a failure names file and line when
// `file` is given.
void selftest_report(bool ok, const char* name, const char* file, int line);

#define ST_CHECK(ok, name) selftest_report((ok), (name), __FILE_NAME__, __LINE__)

// A guest function of the host tables by symbol name, called with the System V
// convention as the game calls it; null (and a line) when no row has it, so a
// check that needs it fails by name and null is never called.
void* selftest_guest(const char* name);
template <class Fn>
Fn selftest_guest_as(const char* name) {
    return reinterpret_cast<Fn>(selftest_guest(name));
}
#define GUEST(var, symbol, host_fn) const auto var = selftest_guest_as<decltype(&host_fn)>(symbol)

template <class... Fn>
bool have(Fn... fn) {
    return ((fn != nullptr) && ...);
}

// Groups 10-20: the network and platform services.
void selftest_group_trophies(const char* scratch_dir);
void selftest_group_sockets(const char* scratch_dir);
void selftest_group_np_state(const char* scratch_dir);
void selftest_group_matching(const char* scratch_dir);
void selftest_group_rooms(const char* scratch_dir);
void selftest_group_room_codec(const char* scratch_dir);
void selftest_group_signaling(const char* scratch_dir);
void selftest_group_np_requests(const char* scratch_dir);
void selftest_group_webapi(const char* scratch_dir);
void selftest_group_score(const char* scratch_dir);
void selftest_group_error_dialog(const char* scratch_dir);
