#pragma once
// The library's umbrella header and version data.

#include "drelm/nimcore/Export.h"

extern "C" {
extern DRELM_EXPORT const double DrelmUtilVersionNumber;
extern DRELM_EXPORT const unsigned char DrelmUtilVersionString[];
}
