/*
 * Ends the process through POSIX _exit; a parent using waitpid sees only the low 8 bits, so 256
 * reads as 0.
 */
#include "quintrel_core/platform/process_termination.h"

#include <unistd.h>

namespace quintrel {

namespace {

class SystemProcessTermination final : public ProcessTermination {
public:
    void terminateCurrentProcess(int exitCode) override { ::_exit(exitCode); }
};

} // namespace

std::unique_ptr<ProcessTermination> bindWindowsProcessTermination()
{
    return std::make_unique<SystemProcessTermination>();
}

} // namespace quintrel
