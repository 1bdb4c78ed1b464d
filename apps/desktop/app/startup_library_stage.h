#pragma once

namespace quintrel {

class DesktopHost;
struct DesktopStartupServices;
struct DesktopStartupWiring;

// The session cloud store and the session library, with what reads it from the start: units,
// custom tracks, the log import and library actions, the community and agent access.
void buildStartupLibrary(DesktopStartupServices &s, DesktopHost &host, DesktopStartupWiring &wiring);

} // namespace quintrel
