#pragma once
// The foundation exception: a type, a 64-bit kind, a signed error number and a
// message. Throw() raises the dynamic type, so code holding a CException& can
// rethrow what it caught without slicing.

#include <cstdint>
#include <exception>
#include <string>

#include "drelm/nimcore/Export.h"
#include "drelm/nimcore/Format.h"

namespace nimcore {

enum ExceptionType : int32_t {
    kExceptionUnset = 0,
    kParamExceptionType = 1,
    kNullPointerExceptionType = 2,
    kTransportedExceptionType = 3,  // rebuilt from another exception's kind, error and message
    kSystemCallExceptionType = 4,  // carries errno
    kLaunchExceptionType = 255,    // carries errno
};

using ExceptionKind = uint64_t;

// The record that init(const CExceptionData&) copies from.
struct DRELM_EXPORT CExceptionData {
    ExceptionKind kind;
    int64_t error;
    const char* message;
};

class DRELM_EXPORT CException : public std::exception {
public:
    explicit CException(ExceptionType type = kExceptionUnset, int64_t error = 0);
    CException(const CException&) = default;
    CException& operator=(const CException&) = default;
    ~CException() override;

    // Sets kind, error and message (the message is copied). An exception of
    // type 0 becomes kTransportedExceptionType, so that what is rebuilt from
    // another's fields has a type and can be passed on again.
    void init(const CExceptionData& data);
    void init(const ExceptionKind& kind, long error, const char* message);

    // Appends printf-style text ("%@" takes a string object) to the message.
    template <class... Args>
    void concatMessage(const char* format, const Args&... args)
    {
        _message += formatText(format, args...);
    }

    ExceptionType getType() const noexcept { return _type; }
    ExceptionKind getKind() const noexcept { return _kind; }
    int64_t getError() const noexcept { return _error; }
    const char* getMessage() const noexcept { return _message.c_str(); }
    const char* what() const noexcept override { return _message.c_str(); }

    [[noreturn]] virtual void Throw() const;

protected:
    void setType(ExceptionType type) noexcept { _type = type; }

private:
    ExceptionType _type;
    ExceptionKind _kind = 0;
    int64_t _error;
    std::string _message;
};

class DRELM_EXPORT CParamException : public CException {
public:
    CParamException();
    explicit CParamException(const char* message);
    [[noreturn]] void Throw() const override;
};

class DRELM_EXPORT CNullPointerException : public CException {
public:
    explicit CNullPointerException(const char* message);
    [[noreturn]] void Throw() const override;
};

// Builds and raises a CParamException with a formatted message.
template <class... Args>
[[noreturn]] void throwParam(const char* format, const Args&... args)
{
    CParamException e;
    e.concatMessage(format, args...);
    e.Throw();
}

// Raises CNullPointerException "Error: NAME is null!" for the argument or value `name`.
[[noreturn]] DRELM_EXPORT void throwNull(const char* name);

// `value` when it is set; otherwise throwNull(name).
template <class Value>
const Value& requireNonNull(const Value& value, const char* name)
{
    if (!value)
        throwNull(name);
    return value;
}

// Builds and raises a CException of `type` (4 or 255) carrying `error`.
template <class... Args>
[[noreturn]] void throwSystem(ExceptionType type, int error, const char* format, const Args&... args)
{
    CException e(type, error);
    e.concatMessage(format, args...);
    e.Throw();
}

}  // namespace nimcore
