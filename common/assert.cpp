/*
 * Ends the process through the host's fatal hook, with a fixed message per cause.
 */
#include "common/assert.h"

#include <cstdlib>

#include "common/host_hooks.h"

void assert_fail_impl() {
    Common::Host::Fatal("assertion failed (see the preceding gpu[...critical] log line)");
}

void unreachable_impl() {
    Common::Host::Fatal("unreachable code reached");
}
