#pragma once
// The library is built with hidden visibility: only what carries this mark is
// part of its interface and exported from libdrelmutil.so.

#include "drelm/nimcore/Export.h"

#define DRELM_EXPORT __attribute__((visibility("default")))
