#pragma once

#include <functional>
#include <memory>

namespace quintrel {

// The system's immediate end of this process: no exit handlers, no destructors, nothing
// flushed, the exit code as given. What an installer that replaces the program's files needs.
class ProcessTermination {
public:
    virtual ~ProcessTermination() = default;
    // Ends the process at once; returns only when the system refused.
    virtual void terminateCurrentProcess(int exitCode) = 0;
};

// The system's call (named for the process-termination call of the platform it stands in for;
// here the immediate POSIX exit); throws when this system offers none.
std::unique_ptr<ProcessTermination> bindWindowsProcessTermination();

} // namespace quintrel
