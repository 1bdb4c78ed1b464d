#pragma once

namespace quintrel {

class DesktopHost;
struct DesktopStartupServices;
struct DesktopStartupWiring;

// ffmpeg and what stands on it (the export engine, the clip audio, session audio), the
// automatic video sync, the granted folders, the camera scanner and the chase map.
void buildStartupMedia(DesktopStartupServices &s, DesktopHost &host, DesktopStartupWiring &wiring);

} // namespace quintrel
