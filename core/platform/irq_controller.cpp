/*
 * Keeps, for each interrupt number, a lock, lasting handlers keyed by owner and a queue of
 * one-shot handlers, and runs them on the thread that calls Signal.
 */
#include "core/platform/irq_controller.h"

#include <utility>

#include "common/assert.h"
#include "common/log.h"

namespace Platform {

void IrqController::Register(InterruptId irq, IrqHandler handler, void* owner) {
    ASSERT_MSG(static_cast<u32>(irq) <= MaxId, "Invalid IRQ number");
    IrqContext& context = contexts[static_cast<u32>(irq)];
    std::scoped_lock lock{context.m_lock};
    // try_emplace leaves an owner's present handler in place, so registering again without
    // Unregister trips the assertion instead of replacing it.
    const bool inserted = context.persistent_handlers.try_emplace(owner, std::move(handler)).second;
    ASSERT_MSG(inserted, "The handler is already registered!");
}

void IrqController::RegisterOnce(InterruptId irq, IrqHandler handler) {
    ASSERT_MSG(static_cast<u32>(irq) <= MaxId, "Invalid IRQ number");
    IrqContext& context = contexts[static_cast<u32>(irq)];
    std::scoped_lock lock{context.m_lock};
    context.one_time_handlers.push(std::move(handler));
}

void IrqController::Unregister(InterruptId irq, void* owner) {
    ASSERT_MSG(static_cast<u32>(irq) <= MaxId, "Invalid IRQ number");
    IrqContext& context = contexts[static_cast<u32>(irq)];
    std::scoped_lock lock{context.m_lock};
    context.persistent_handlers.erase(owner);
}

void IrqController::Signal(InterruptId irq) {
    ASSERT_MSG(static_cast<u32>(irq) <= MaxId, "Unexpected IRQ signaled");
    IrqContext& context = contexts[static_cast<u32>(irq)];
    std::scoped_lock lock{context.m_lock};
    LOG_TRACE(Core, "IRQ signaled: {}", Common::EnumName(irq));
    // Handlers run with this interrupt's lock held, so another thread registering for the same
    // interrupt waits until they return.
    for (auto& [owner, handler] : context.persistent_handlers) {
        handler(irq);
    }
    // One signal uses up one one-shot handler, the oldest; a second waits for the next signal. It
    // is moved out first because pop destroys the queue's element.
    if (!context.one_time_handlers.empty()) {
        IrqHandler handler = std::move(context.one_time_handlers.front());
        context.one_time_handlers.pop();
        handler(irq);
    }
}

} // namespace Platform
