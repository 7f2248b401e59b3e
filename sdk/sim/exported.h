// exported.h - the declarations of what the library exports (the ktsim_*
// control API and the UFS_* entry points), made visible: the build hides
// everything else, and a version script backs that up. Included by the
// files that define them.
#ifndef KTSIM_EXPORTED_H
#define KTSIM_EXPORTED_H

#pragma GCC visibility push(default)
#include "ktsim.h"
#include "ufs_api.h"
#pragma GCC visibility pop

#endif  // KTSIM_EXPORTED_H
