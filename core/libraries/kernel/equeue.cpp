/*
 * Implements event queues on which threads wait until registered events trigger. AddEvent stores
 * an entry keyed by ident and filter, TriggerEvent marks the matching entry and wakes a waiter,
 * and WaitForEvents copies triggered entries out, all under the queue's mutex. Timer and HrTimer
 * entries also arm an asio timer, whose handler returns through TimerCallback or HrTimerCallback
 * into TriggerEvent. Small timers take a separate path: they have no asio timer, and the waiting
 * thread polls for their expiry itself. Close ends all of this by refusing new entries, cancelling
 * timers and waking the waiters.
 */
#include "core/libraries/kernel/equeue.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "common/assert.h"
#include "common/handle_table.h"
#include "common/log.h"
#include "common/singleton.h"
#include "core/libraries/kernel/kernel_error.h"
#include "core/libraries/kernel/kernel_misc.h"
#include "core/libraries/kernel/kernel_service.h"

namespace Libraries::Kernel {

struct EventTimer {
    explicit EventTimer(boost::asio::io_context& context) : timer(context) {}
    boost::asio::steady_timer timer;
};

namespace {

using Clock = std::chrono::steady_clock;

// An event's identity is the pair, so a Timer and a User event may share an ident.
bool Matches(const EqueueEvent& event, u64 ident, s16 filter) {
    return event.event.ident == ident && event.event.filter == filter;
}

} // namespace

bool SupportedEqueueFilter(s16 filter) {
    switch (filter) {
    case OrbisKernelEvent::Timer:
    case OrbisKernelEvent::User:
    case OrbisKernelEvent::VideoOut:
    case OrbisKernelEvent::GraphicsCore:
    case OrbisKernelEvent::HrTimer:
        return true;
    default:
        return false;
    }
}

// The result is whole seconds plus a fraction in units of 2^-64 second. With tv_nsec below 10^9
// the product fits in 64 bits. For example, 1,000 ns becomes the fraction 18,446,744,073,000.
HrTimerTime ToHrTimerTime(const OrbisKernelTimespec& ts) {
    // 18,446,744,073 is 2^64 / 10^9, truncated.
    return {static_cast<u64>(ts.tv_sec), static_cast<u64>(ts.tv_nsec) * 18'446'744'073ULL};
}

std::chrono::nanoseconds HrTimerInterval(const HrTimerTime& time) {
    // Both truncations above lose a little; rounding up here gives whole
    // nanoseconds back exactly.
    const u64 upper = time.fraction >> 32;
    // With the fraction for 1,000 ns, upper is 4294. Plain truncation would give 999, while adding
    // 2^32 - 1 before the shift gives 1000. Since upper is below 2^32, the product cannot
    // overflow.
    const u64 nanoseconds = (upper * 1'000'000'000ULL + 0xFFFFFFFFULL) >> 32;
    return std::chrono::nanoseconds(static_cast<s64>(time.seconds * 1'000'000'000ULL +
                                                     nanoseconds));
}

// Replaces the low 16 bits of the trigger data with a 4-bit counter and the low 12 bits of the
// time stamp. The counter goes one above the previous value and stays at 15. For example, trigger
// 0x50006, previous 0x2ABC and tsc 0x12345 give counter 3 and the result 0x53345.
s64 PackVideoOutData(u64 trigger_data, s64 previous_data, u64 tsc) {
    const u64 counter = std::min<u64>(((static_cast<u64>(previous_data) >> 12) & 0xF) + 1, 15);
    return static_cast<s64>((trigger_data & ~0xFFFFULL) | (counter << 12) | (tsc & 0xFFF));
}

// ---- EqueueInternal ------------------------------------------------------------

EqueueInternal::EqueueInternal(u64 handle, std::string name)
    : m_handle(handle), m_name(std::move(name)) {}

// The events' timers go with them: destroying an armed timer cancels it.
EqueueInternal::~EqueueInternal() = default;

// Also writes to the caller's event: its time, interval, data and flags may change. Returns false
// once the queue is closed.
bool EqueueInternal::AddEvent(EqueueEvent& event) {
    {
        std::scoped_lock lock{m_mutex};
        if (m_closed) {
            return false;
        }
        event.time_added = Clock::now();
        if (event.event.filter == OrbisKernelEvent::Timer) {
            // Whole milliseconds; below one the service thread would spin on
            // a zero or negative interval, so the shortest period is 1 ms.
            event.timer_interval = std::chrono::milliseconds(std::max<s64>(event.event.data, 1));
        } else if (event.event.filter == OrbisKernelEvent::HrTimer) {
            event.timer_interval = HrTimerInterval(event.hr_time);
        }
        const auto it = std::find_if(m_events.begin(), m_events.end(), [&](const EqueueEvent& e) {
            return Matches(e, event.event.ident, event.event.filter);
        });
        // Adding an existing pair updates it in place and keeps its trigger state and timer. A
        // running periodic Timer picks up the new interval when it next reschedules.
        if (it != m_events.end()) {
            it->timer_interval = event.timer_interval;
            it->event.udata = event.event.udata;
            return true;
        }
        // For a Timer, data carried the period on input and has been read above. From here on it
        // is a result, which TriggerEvent counts up from 0.
        event.event.data = 0;
        event.event.flags &= ~OrbisKernelEvent::Add;
        // Events other than User always reset when collected. A User event without Clear stays
        // triggered, so later waits return it again.
        if (event.event.filter != OrbisKernelEvent::User) {
            event.event.flags |= OrbisKernelEvent::Clear;
        }
        EqueueEvent added = event;
        // The copy shares the caller's timer pointer. Dropping it makes ScheduleEvent create a new
        // timer and count the first interval from now.
        added.timer.reset();
        added.is_triggered = false;
        m_events.push_back(std::move(added));
    }
    // ScheduleEvent locks m_mutex itself, so it must be called after the block above has released
    // it. It fails if the queue was closed or the event removed in between.
    if (event.event.filter == OrbisKernelEvent::HrTimer) {
        return ScheduleEvent(event.event.ident, event.event.filter, &HrTimerCallback);
    }
    if (event.event.filter == OrbisKernelEvent::Timer) {
        return ScheduleEvent(event.event.ident, event.event.filter, &TimerCallback);
    }
    return true;
}

bool EqueueInternal::RemoveEvent(u64 ident, s16 filter) {
    // Declared outside the block so that the timer is released, and its pending wait cancelled,
    // after the mutex is unlocked.
    std::shared_ptr<EventTimer> timer;
    {
        std::scoped_lock lock{m_mutex};
        const auto it = std::find_if(m_events.begin(), m_events.end(),
                                     [&](const EqueueEvent& e) { return Matches(e, ident, filter); });
        if (it == m_events.end()) {
            return false;
        }
        timer = std::move(it->timer);
        m_events.erase(it);
    }
    return true;
}

// Returns whether the event is registered. Triggers that arrive before a wait are not queued
// separately; they merge into the one entry.
bool EqueueInternal::TriggerEvent(u64 ident, s16 filter, void* trigger_data) {
    bool matched = false;
    {
        std::scoped_lock lock{m_mutex};
        const u64 data = reinterpret_cast<u64>(trigger_data);
        for (EqueueEvent& event : m_events) {
            if (!Matches(event, ident, filter)) {
                continue;
            }
            matched = true;
            event.is_triggered = true;
            switch (filter) {
            case OrbisKernelEvent::VideoOut:
                // The data changes only when the low byte of the trigger data names this ident, as
                // 0x50006 does for ident 6. Otherwise the event still triggers but keeps its old
                // data.
                if (trigger_data && ident != 254 && ident == (data & 0xFF)) {
                    event.event.data = PackVideoOutData(data, event.event.data, sceKernelReadTsc());
                }
                break;
            // The trigger value is delivered in udata, replacing what was registered there; data
            // is left alone.
            case OrbisKernelEvent::User:
                event.event.udata = data;
                break;
            case OrbisKernelEvent::Timer:
            // Counts expiries since the last collection: three before one wait give data 3.
            case OrbisKernelEvent::HrTimer:
                ++event.event.data;
                break;
            default:
                event.event.data = static_cast<s64>(data);
                break;
            }
        }
    }
    m_cond.notify_one();
    return matched;
}

bool EqueueInternal::EventExists(u64 ident, s16 filter) {
    std::scoped_lock lock{m_mutex};
    return std::any_of(m_events.begin(), m_events.end(),
                       [&](const EqueueEvent& e) { return Matches(e, ident, filter); });
}

// The caller must hold m_mutex. Triggered events beyond count stay triggered for the next call.
int EqueueInternal::GetTriggeredEvents(OrbisKernelEvent* out, int count) {
    int copied = 0;
    for (auto it = m_events.begin(); it != m_events.end() && copied < count;) {
        if (!it->is_triggered) {
            ++it;
            continue;
        }
        // The copy has to come before the reset below, which zeroes the data the caller is to
        // receive.
        out[copied++] = it->event;
        if (it->event.flags & OrbisKernelEvent::Clear) {
            it->is_triggered = false;
            it->event.fflags = 0;
            it->event.data = 0;
        }
        // Erasing a one-shot event also drops its timer reference; it must be added again to fire
        // again.
        if (it->event.flags & OrbisKernelEvent::OneShot) {
            it = m_events.erase(it);
        } else {
            ++it;
        }
    }
    return copied;
}

// A null timeout waits without limit and a timeout of 0 polls once without blocking. The result is
// the number of events copied, 0 on timeout, or Closed.
int EqueueInternal::WaitForEvents(OrbisKernelEvent* out, int count, const u32* timeout_us) {
    if (timeout_us && *timeout_us == 0) {
        std::scoped_lock lock{m_mutex};
        return m_closed ? Closed : GetTriggeredEvents(out, count);
    }
    if (HasSmallTimers()) {
        // Null is passed as 0, which means no limit there. A real timeout of 0 has already
        // returned above, so the two cannot be confused.
        return WaitForSmallTimer(out, count, timeout_us ? *timeout_us : 0);
    }
    std::unique_lock lock{m_mutex};
    int copied = 0;
    // This wait condition does the collecting itself, under the lock. A wakeup that finds nothing
    // triggered goes back to sleep, and the first success ends the wait, so out is not
    // overwritten.
    const auto collect = [&] {
        copied = m_closed ? 0 : GetTriggeredEvents(out, count);
        return copied > 0 || m_closed;
    };
    if (timeout_us) {
        const auto deadline = Clock::now() + std::chrono::microseconds(*timeout_us);
        if (!m_cond.wait_until(lock, deadline, collect)) {
            collect();
        }
    } else {
        m_cond.wait(lock, collect);
    }
    return m_closed ? Closed : copied;
}

// Arms the event's timer for one expiry; repeating is up to the callback, which calls this again.
bool EqueueInternal::ScheduleEvent(u64 ident, s16 filter, TimerHandler callback) {
    std::scoped_lock lock{m_mutex};
    if (m_closed) {
        return false;
    }
    const auto it = std::find_if(m_events.begin(), m_events.end(),
                                 [&](const EqueueEvent& e) { return Matches(e, ident, filter); });
    if (it == m_events.end()) {
        return false;
    }
    ASSERT_MSG(filter == OrbisKernelEvent::Timer || filter == OrbisKernelEvent::HrTimer,
               "only timers are scheduled, not filter {}", filter);
    if (it->timer) {
        // Periodic timers keep their phase: the next expiry follows the last.
        auto& timer = it->timer->timer;
        timer.cancel();
        // With a 10 ms interval and an expiry at 100 ms, a handler that runs at 103 ms sets the
        // next expiry to 110 ms, not 113. An expiry already past fires at once, so late periods
        // are caught up.
        timer.expires_at(timer.expiry() + it->timer_interval);
    } else {
        it->timer = std::make_shared<EventTimer>(KernelServiceContext());
        it->timer->timer.expires_after(it->timer_interval);
    }
    // The handler keeps the queue alive through shared_from_this, so the queue must be owned by a
    // shared_ptr. It works on a copy of the event because the entry may be gone by then. Asio does
    // not run it inside async_wait, so the callback can take m_mutex.
    it->timer->timer.async_wait(
        [queue = shared_from_this(), event = it->event,
         callback](const boost::system::error_code& error) {
            if (!error) {
                callback(*queue, event);
            } else if (error == boost::asio::error::operation_aborted) {
                LOG_DEBUG(Kernel_Event, "Timer cancelled");
            } else {
                LOG_ERROR(Kernel_Event, "Timer callback error: {}", error.message());
            }
        });
    KernelSignalRequest();
    return true;
}

// Keyed by ident alone: adding the same ident again replaces the timer and restarts its interval.
void EqueueInternal::AddSmallTimer(EqueueEvent& event) {
    std::scoped_lock lock{m_mutex};
    m_small_timers[event.event.ident] =
        SmallTimer{event.event, Clock::now(), HrTimerInterval(event.hr_time)};
}

bool EqueueInternal::RemoveSmallTimer(u64 ident) {
    std::scoped_lock lock{m_mutex};
    return m_small_timers.erase(ident) != 0;
}

bool EqueueInternal::HasSmallTimers() {
    std::scoped_lock lock{m_mutex};
    return !m_small_timers.empty();
}

// Polls until a small timer expires, the deadline passes or the queue closes; a timeout of 0 means
// no deadline. The mutex is released on each pass so that other threads can add or remove timers
// or close the queue.
int EqueueInternal::WaitForSmallTimer(OrbisKernelEvent* out, int count, u32 timeout_us) {
    ASSERT_MSG(count >= 1, "small-timer wait for {} events", count);
    const bool bounded = timeout_us != 0;
    const auto deadline = Clock::now() + std::chrono::microseconds(timeout_us);
    while (true) {
        {
            std::scoped_lock lock{m_mutex};
            if (m_closed) {
                return Closed;
            }
            const auto now = Clock::now();
            int copied = 0;
            for (auto it = m_small_timers.begin(); it != m_small_timers.end() && copied < count;) {
                if (now - it->second.time_added >= it->second.interval) {
                    out[copied] = it->second.event;
                    out[copied].data = 1; // expired once
                    ++copied;
                    // A small timer fires once and is then gone; repeating it takes another
                    // AddSmallTimer.
                    it = m_small_timers.erase(it);
                } else {
                    ++it;
                }
            }
            if (copied > 0) {
                return copied;
            }
        }
        // Checked after the scan, so even a very short timeout looks at the timers at least once.
        if (bounded && Clock::now() >= deadline) {
            return 0;
        }
        std::this_thread::yield();
    }
}

void EqueueInternal::Close() {
    {
        std::scoped_lock lock{m_mutex};
        // Set under the mutex so that waiters see it when they wake. ScheduleEvent refuses from
        // now on, so a timer callback already running cannot arm its timer again.
        m_closed = true;
        // An armed timer's handler holds the queue; cancelling lets it go.
        for (EqueueEvent& event : m_events) {
            if (event.timer) {
                event.timer->timer.cancel();
            }
        }
        m_small_timers.clear();
    }
    // Every waiter has to return Closed, so waking just one, as TriggerEvent does, would leave the
    // others asleep.
    m_cond.notify_all();
}

// Each call locks the queue separately, so the event may vanish between them; each then looks it
// up again and does nothing if it is missing.
void TimerCallback(EqueueInternal& queue, const OrbisKernelEvent& event) {
    if (!queue.EventExists(event.ident, OrbisKernelEvent::Timer)) {
        return;
    }
    queue.TriggerEvent(event.ident, OrbisKernelEvent::Timer, nullptr);
    // A periodic timer repeats by passing this same function back to ScheduleEvent.
    if (!(event.flags & OrbisKernelEvent::OneShot)) {
        queue.ScheduleEvent(event.ident, OrbisKernelEvent::Timer, &TimerCallback);
    }
}

// Does not reschedule, so an HrTimer event expires once for each time it is armed.
void HrTimerCallback(EqueueInternal& queue, const OrbisKernelEvent& event) {
    if (queue.EventExists(event.ident, OrbisKernelEvent::HrTimer)) {
        queue.TriggerEvent(event.ident, OrbisKernelEvent::HrTimer, nullptr);
    }
}

} // namespace Libraries::Kernel
