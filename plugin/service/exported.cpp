// The shared object's own translation unit: the entry points come from the
// plug-in library linked whole into it (see EntryPoints.cpp).
#include "service/EntryPoints.h"
