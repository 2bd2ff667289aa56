/*
 * Hides a callable of whatever type behind one fixed signature: the constructor moves or copies it
 * into a heap-allocated Callable, and a call reaches it through the virtual operator of
 * CallableBase. An empty wrapper is a null pointer, so callers test the bool conversion before
 * they invoke.
 */
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace Common {

// A move-only, type-erased callable for deferred work (scheduler ticks,
// commands posted to the command processor). Each stored callable gets its
// own heap record; moving transfers the record and leaves the source empty.
template <class ResultType, class... Args>
class UniqueFunction {
    class CallableBase {
    public:
        virtual ~CallableBase() = default;
        virtual ResultType operator()(Args...) = 0;
    };

public:
    template <class Functor>
    class Callable final : public CallableBase {
    public:
        explicit Callable(Functor&& functor_) : functor{std::move(functor_)} {}
        // Instantiated only when used, so a move-only Functor still compiles.
        explicit Callable(const Functor& functor_) : functor{functor_} {}
        ~Callable() override = default;

        ResultType operator()(Args... args) override {
            return functor(std::forward<Args>(args)...);
        }

    private:
        Functor functor;
    };

    UniqueFunction() = default;

    // The first condition keeps this template from competing with the move constructor; the second
    // tests the callable as an lvalue, which is how Callable invokes it.
    template <class Functor>
        requires(!std::is_same_v<std::remove_cvref_t<Functor>, UniqueFunction> &&
                 std::is_invocable_r_v<ResultType, std::remove_cvref_t<Functor>&, Args...>)
    UniqueFunction(Functor&& functor)
        : callable{std::make_unique<Callable<std::remove_cvref_t<Functor>>>(
              std::forward<Functor>(functor))} {}

    UniqueFunction& operator=(UniqueFunction&& rhs) noexcept = default;
    UniqueFunction(UniqueFunction&& rhs) noexcept = default;

    UniqueFunction& operator=(const UniqueFunction&) = delete;
    UniqueFunction(const UniqueFunction&) = delete;

    // const covers only the pointer, so the stored callable may still change its own state. The
    // wrapper must not be empty.
    ResultType operator()(Args... args) const {
        return (*callable)(std::forward<Args>(args)...);
    }

    [[nodiscard]] explicit operator bool() const noexcept {
        return static_cast<bool>(callable);
    }

private:
    std::unique_ptr<CallableBase> callable;
};

} // namespace Common
