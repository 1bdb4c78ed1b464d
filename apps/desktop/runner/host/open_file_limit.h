#pragma once

#include <sys/resource.h>

namespace quintrel {

// Raises this process's soft limit of open descriptors to its hard limit, so that many
// sockets, files and pipes at once (a library of many sessions, a burst of connections to
// the embedded backend) do not run out at the usual soft limit of 1,024. Returns the soft
// limit in force afterwards; it stays as it was when the system refuses.
rlim_t raiseOpenFileLimit();

} // namespace quintrel
