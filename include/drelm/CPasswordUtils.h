#pragma once
// The three kinds of cluster password, kept in the foundation's password
// store under a service code of their kind and an account name made from a
// name and a host. Nothing is kept or logged here.

#include "drelm/nimcore/Export.h"
#include "drelm/nimcore/String.h"

namespace drelm {

class DRELM_EXPORT CPasswordUtils {
public:
    CPasswordUtils() = delete;

    // "name.host", or a copy of the host alone when the name is null or empty.
    // A null host is a CNullPointerException, whatever the name.
    static nimcore::CStringRef combineNameAndHost(const nimcore::CStringRef& name, const nimcore::CStringRef& host);

    // Reads give null when nothing is stored; the store's exceptions pass through.
    static void setClusterAdminPassword(const nimcore::CStringRef& name, const nimcore::CStringRef& host,
                                        const nimcore::CStringRef& password);
    static nimcore::CStringRef getClusterAdminPassword(const nimcore::CStringRef& name, const nimcore::CStringRef& host);
    static void removeClusterAdminPassword(const nimcore::CStringRef& name, const nimcore::CStringRef& host);

    static void setClusterUserPassword(const nimcore::CStringRef& name, const nimcore::CStringRef& host,
                                       const nimcore::CStringRef& password);
    static nimcore::CStringRef getClusterUserPassword(const nimcore::CStringRef& name, const nimcore::CStringRef& host);
    static void removeClusterUserPassword(const nimcore::CStringRef& name, const nimcore::CStringRef& host);

    static void setServiceControllerPassword(const nimcore::CStringRef& name, const nimcore::CStringRef& host,
                                             const nimcore::CStringRef& password);
    static nimcore::CStringRef getServiceControllerPassword(const nimcore::CStringRef& name,
                                                            const nimcore::CStringRef& host);
    static void removeServiceControllerPassword(const nimcore::CStringRef& name, const nimcore::CStringRef& host);
};

}  // namespace drelm
