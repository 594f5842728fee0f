#pragma once

#include <cstddef>
#include <type_traits>

namespace sl {

template <class... A>
struct ArgumentList {};

// What a pointer to member function or a function pointer says of its
// method: the class (void for a plain function), the result and the
// parameters, and whether it is static (a plain function).
template <class F>
struct MethodTraits;

template <class C, class R, class... A>
struct MemberMethodTraits {
    using Class = C;
    using Result = R;
    using Arguments = ArgumentList<A...>;
    static constexpr bool kIsStatic = false;
    static constexpr size_t kArity = sizeof...(A);
};

template <class R, class C, class... A>
struct MethodTraits<R (C::*)(A...)> : MemberMethodTraits<C, R, A...> {};
template <class R, class C, class... A>
struct MethodTraits<R (C::*)(A...) const> : MemberMethodTraits<C, R, A...> {};
template <class R, class C, class... A>
struct MethodTraits<R (C::*)(A...) noexcept> : MemberMethodTraits<C, R, A...> {};
template <class R, class C, class... A>
struct MethodTraits<R (C::*)(A...) const noexcept> : MemberMethodTraits<C, R, A...> {};

template <class R, class... A>
struct MethodTraits<R (*)(A...)> {
    using Class = void;
    using Result = R;
    using Arguments = ArgumentList<A...>;
    static constexpr bool kIsStatic = true;
    static constexpr size_t kArity = sizeof...(A);
};
template <class R, class... A>
struct MethodTraits<R (*)(A...) noexcept> : MethodTraits<R (*)(A...)> {};

}  // namespace sl
