#pragma once
// The library's umbrella header and version data.

extern "C" {
extern const double DrelmUtilVersionNumber;
extern const unsigned char DrelmUtilVersionString[];
}
