#pragma once
// The library turns only a numeric host into a socket address; a name is never
// looked up. A URL whose host is a name parses fine, so say what is wrong with it.

#include "drelm/nimcore/Exception.h"
#include "drelm/nimcore/URL.h"

namespace probe {

template <class Convert>
auto withNumericHost(const nimcore::CURL& url, Convert&& convert)
{
    try {
        return convert();
    } catch (const nimcore::CParamException&) {
        const nimcore::CStringRef host = url.getHostName();
        if (!host)
            throw;
        nimcore::throwParam("the host %s of %s is not numeric: give an IPv4 address or an IPv6 address in brackets "
                            "(names are not looked up)",
                            host->getCharPtr(), url.getStringWithoutPassword()->getCharPtr());
    }
}

}  // namespace probe
