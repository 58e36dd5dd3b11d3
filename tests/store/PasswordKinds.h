#pragma once
// The three kinds of cluster password with their service codes, for tests that
// run the same checks over each.

#include "drelm/CPasswordUtils.h"

namespace store_test {

struct Kind {
    const char* service;
    void (*set)(const nimcore::CStringRef&, const nimcore::CStringRef&, const nimcore::CStringRef&);
    nimcore::CStringRef (*get)(const nimcore::CStringRef&, const nimcore::CStringRef&);
    void (*remove)(const nimcore::CStringRef&, const nimcore::CStringRef&);
};

inline const Kind kKinds[] = {
    {"CLad", drelm::CPasswordUtils::setClusterAdminPassword, drelm::CPasswordUtils::getClusterAdminPassword,
     drelm::CPasswordUtils::removeClusterAdminPassword},
    {"CLus", drelm::CPasswordUtils::setClusterUserPassword, drelm::CPasswordUtils::getClusterUserPassword,
     drelm::CPasswordUtils::removeClusterUserPassword},
    {"DRsc", drelm::CPasswordUtils::setServiceControllerPassword, drelm::CPasswordUtils::getServiceControllerPassword,
     drelm::CPasswordUtils::removeServiceControllerPassword},
};

}  // namespace store_test
