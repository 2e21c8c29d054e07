// Included before every source of the WebAssembly build. The C++ library that
// Debian's emscripten ships predates std::bit_cast, which its compiler already
// provides as a builtin; where the library lacks it, it is supplied here with
// the standard's signature, so that the library's sources compile unchanged.
#pragma once

#ifdef __cplusplus
#include <bit>
#include <type_traits>

#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
    requires(sizeof(To) == sizeof(From) && is_trivially_copyable_v<To> && is_trivially_copyable_v<From>)
constexpr To bit_cast(const From& from) noexcept {
    return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
#endif
