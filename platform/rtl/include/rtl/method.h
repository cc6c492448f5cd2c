// Bound methods: an object together with one of its member functions, as the
// component library's events and listeners are. Two bound methods compare equal
// when they name the same object and the same member function.
#pragma once

#include <array>
#include <bit>
#include <utility>

template <typename Sig>
class TMethod;

template <typename R, typename... A>
class TMethod<R(A...)> {
public:
    TMethod() = default;

    template <typename C>
    TMethod(C* object, R (C::*member)(A...))
        : data_(object), invoke_(&Invoke<C>), code_(std::bit_cast<Code>(member)) {}

    explicit operator bool() const { return data_ != nullptr && invoke_ != nullptr; }
    bool Assigned() const { return static_cast<bool>(*this); }

    // REQUIRES: Assigned().
    R operator()(A... args) const { return invoke_(*this, std::forward<A>(args)...); }

    // The object the method is bound to (nullptr when unassigned).
    void* Data() const { return data_; }

    bool operator==(const TMethod& o) const {
        return data_ == o.data_ && invoke_ == o.invoke_ && code_ == o.code_;
    }

private:
    template <typename C>
    static R Invoke(const TMethod& self, A... args) {
        auto member = std::bit_cast<R (C::*)(A...)>(self.code_);
        // GCC 12 warns that the virtual-call branch of a member pointer call may
        // read a vtable from a class without one; that branch is never taken then.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
        return (static_cast<C*>(self.data_)->*member)(std::forward<A>(args)...);
#pragma GCC diagnostic pop
    }

    // Member function pointers have one size for every class in this ABI.
    using Code = std::array<unsigned char, sizeof(void (TMethod::*)())>;

    void* data_ = nullptr;
    R (*invoke_)(const TMethod&, A...) = nullptr;
    Code code_{};
};

class TObject;
using TNotifyEvent = TMethod<void(TObject*)>;
