#include "drelm/nimcore/Exception.h"

namespace nimcore {

CException::CException(ExceptionType type, int64_t error) : _type(type), _error(error) {}

CException::~CException() = default;

void CException::init(const CExceptionData& data)
{
    _kind = data.kind;
    _error = data.error;
    _message = data.message ? data.message : "";
    if (_type == kExceptionUnset)
        _type = kTransportedExceptionType;
}

void CException::init(const ExceptionKind& kind, long error, const char* message)
{
    init(CExceptionData{kind, error, message});
}

void CException::Throw() const
{
    throw *this;
}

CParamException::CParamException() : CException(kParamExceptionType) {}

CParamException::CParamException(const char* message) : CException(kParamExceptionType)
{
    init(0, 0, message);
}

void CParamException::Throw() const
{
    throw *this;
}

CNullPointerException::CNullPointerException(const char* message) : CException(kNullPointerExceptionType)
{
    init(0, 0, message);
}

void CNullPointerException::Throw() const
{
    throw *this;
}

void throwNull(const char* name)
{
    CNullPointerException(("Error: " + std::string(name) + " is null!").c_str()).Throw();
}

}  // namespace nimcore
