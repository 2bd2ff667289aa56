#pragma once

#include <memory>

namespace Common {

// The one T of the process, created on first use and destroyed at process
// exit. Creation is thread-safe: two first calls at once get the same object.
template <class T>
class Singleton {
public:
    static T* Instance() {
        static const std::unique_ptr<T> instance = std::make_unique<T>();
        return instance.get();
    }

protected:
    Singleton() = default;
};

} // namespace Common
