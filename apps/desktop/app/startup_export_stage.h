#pragma once

namespace quintrel {

struct DesktopStartupServices;
struct DesktopStartupWiring;

// The sector history and the video export over the library's playback source, where comparison
// laps come from, and the background task model over the import and export queues.
void buildStartupExport(DesktopStartupServices &s, DesktopStartupWiring &wiring);

} // namespace quintrel
