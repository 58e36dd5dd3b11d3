/*
 * Formatting in two stages: the templates turn each argument into a tagged FormatArg, and the
 * non-template formatArgs receives them all as one list. Text and objects are borrowed, not copied
 * or retained, so a FormatArg must not outlive the argument it was made from.
 */
#pragma once
// printf-style formatting with "%@" for string objects. The arguments are
// captured with their types, so a conversion that does not match its argument
// is reported as a CParamException naming both, instead of undefined behaviour.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>

#include "drelm/nimcore/Export.h"

namespace nimcore {

// Declarations suffice here, and String.h itself includes this header; the full types are needed
// only where makeFormatArg is instantiated with them.
class CString;
template <class T>
class CSharedObjectRef;

// `kind` tells which union member was set; only that one may be read.
struct DRELM_EXPORT FormatArg {
    enum class Kind { Signed, Unsigned, Floating, Text, StringObject, Pointer };
    Kind kind;
    union {
        intmax_t i;
        uintmax_t u;
        long double d;
        const char* text;
        const CString* string;
        const void* pointer;
    };
};

template <class T>
struct IsSharedRef : std::false_type {};
template <class T>
struct IsSharedRef<CSharedObjectRef<T>> : std::true_type {};

// The order of the branches matters: char pointers and CString pointers are caught before the
// general pointer case, which would otherwise take them as plain addresses. A bool counts as
// Unsigned, and a string literal decays to Text.
template <class T>
FormatArg makeFormatArg(const T& value)
{
    using D = std::decay_t<T>;
    FormatArg a{};
    if constexpr (std::is_enum_v<D>) {
        return makeFormatArg(static_cast<std::underlying_type_t<D>>(value));
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
        a.kind = FormatArg::Kind::Signed;
        a.i = value;
    } else if constexpr (std::is_integral_v<D>) {
        a.kind = FormatArg::Kind::Unsigned;
        a.u = value;
    } else if constexpr (std::is_floating_point_v<D>) {
        a.kind = FormatArg::Kind::Floating;
        a.d = value;
    } else if constexpr (std::is_same_v<D, std::string>) {
        a.kind = FormatArg::Kind::Text;
        a.text = value.c_str();
    } else if constexpr (std::is_convertible_v<const T&, const char*>) {
        a.kind = FormatArg::Kind::Text;
        a.text = value;
    } else if constexpr (std::is_base_of_v<CString, D>) {
        a.kind = FormatArg::Kind::StringObject;
        a.string = &value;
    } else if constexpr (std::is_pointer_v<D> && std::is_base_of_v<CString, std::remove_cv_t<std::remove_pointer_t<D>>>) {
        a.kind = FormatArg::Kind::StringObject;
        a.string = value;
    } else if constexpr (IsSharedRef<D>::value) {
        static_assert(std::is_base_of_v<CString, typename D::element_type>,
                      "only string references can be formatted (with %@)");
        a.kind = FormatArg::Kind::StringObject;
        // get() passes a null reference on as a null pointer, where -> or * would throw.
        a.string = value.get();
    } else if constexpr (std::is_pointer_v<D> || std::is_null_pointer_v<D>) {
        a.kind = FormatArg::Kind::Pointer;
        a.pointer = value;
    } else {
        // The condition depends on T, so it fails only when an unsupported type is actually used.
        static_assert(!sizeof(T), "this type cannot be a format argument");
    }
    return a;
}

DRELM_EXPORT std::string formatArgs(const char* format, std::initializer_list<FormatArg> args);

template <class... Args>
std::string formatText(const char* format, const Args&... args)
{
    return formatArgs(format, {makeFormatArg(args)...});
}

}  // namespace nimcore
