#include "drelm/drelmcore/Loopback.h"

namespace drelm {
namespace DrelmCorePrivate {

const char* kLoopbackAddress = "127.0.0.1";

}  // namespace DrelmCorePrivate
}  // namespace drelm
