// libzarn is zarn_core linked in whole (see Codec/CMakeLists.txt); a shared
// library needs at least one source of its own, and this is it. It checks
// at compile time that the public header stands on its own in C++ too.
#include "zarn.h"
