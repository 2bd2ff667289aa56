/*
 * Gives the log-only entry points their shared run-time body, driven by a table row.
 */
#include "core/libraries/gnmdriver/gnm_log_only.h"

namespace Libraries::GnmDriver {

[[gnu::noinline]] s32 LogOnlyCall(std::size_t index) {
    const LogOnlyMember& member = kLogOnlyMembers[index];
    if (Common::Log::ShouldLog(member.level)) {
        // Passing member.name makes the line show the guest's function, not LogOnlyCall.
        Common::Log::Write(Common::Log::Class::Lib_GnmDriver, member.level, __FILE__, __LINE__,
                           member.name, member.message);
    }
    return member.result.value_or(0);
}

} // namespace Libraries::GnmDriver
