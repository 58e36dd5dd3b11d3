/*
 * Defines the library's version as a number and as a string.
 */
#include "drelm/DrelmUtil.h"

extern "C" {
const double DrelmUtilVersionNumber = 303.0;
const unsigned char DrelmUtilVersionString[] = "@(#)PROGRAM:DrelmUtil  PROJECT:DrelmUtil-303\n";
}
