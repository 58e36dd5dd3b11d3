#pragma once

#include "drelm/nimcore/Export.h"

namespace drelm {
namespace DrelmCorePrivate {

// The text of the IPv4 loopback address, "127.0.0.1".
extern DRELM_EXPORT const char* kLoopbackAddress;

}  // namespace DrelmCorePrivate
}  // namespace drelm
