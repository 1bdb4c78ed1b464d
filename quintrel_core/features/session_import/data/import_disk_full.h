#pragma once

#include <exception>

namespace quintrel {

// Whether a failed import ran out of room: a full disk or a full quota (ENOSPC, EDQUOT), which a
// user mends the same way. Told by the failure's code where it has one (a system error, SQLite's
// "full"), else by the system's own text for those codes in its message, in this language or in
// English; a failure it wraps counts too.
bool isDiskFullImportFailure(const std::exception_ptr &failure);

} // namespace quintrel
