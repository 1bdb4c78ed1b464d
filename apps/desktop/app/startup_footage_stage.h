#pragma once

namespace quintrel {

class DesktopHost;
struct DesktopStartupServices;
struct DesktopStartupWiring;

// The video link store and clip resolver, the import queue with its folder and camera sources,
// the footage services and the day import.
void buildStartupFootage(DesktopStartupServices &s, DesktopHost &host, DesktopStartupWiring &wiring);

} // namespace quintrel
