/*
 * Reports the use of null shared references through a replaceable function, which writes to syslog
 * by default, and separately throws exceptions that name the type concerned.
 */
#include "drelm/nimcore/SharedObject.h"

#include <syslog.h>

#include <string>

#include "drelm/nimcore/Exception.h"

namespace nimcore {
namespace {

void logToSyslog()
{
    syslog(LOG_ERR, "nimcore: a null shared reference was used");
}

std::atomic<CSharedObject::NullRefReporter> reporter{&logToSyslog};

}  // namespace

CSharedObject::~CSharedObject() = default;

void CSharedObject::LogNullRef() noexcept
{
    reporter.load()();
}

CSharedObject::NullRefReporter CSharedObject::setNullRefReporter(NullRefReporter r) noexcept
{
    // Null restores the syslog reporter, so LogNullRef() can call the stored pointer unchecked.
    return reporter.exchange(r ? r : &logToSyslog);
}

void throwNullReference(const char* typeName)
{
    std::string message = "Error: null reference to ";
    message += typeName;
    message += " used!";
    CNullPointerException(message.c_str()).Throw();
}

}  // namespace nimcore
