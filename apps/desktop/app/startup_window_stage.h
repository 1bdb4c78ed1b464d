#pragma once

namespace quintrel {

class DesktopHost;
struct DesktopStartupServices;
struct DesktopStartupWiring;

// The post-window sweeps, the main window with every service, and what starts once it is up:
// the hosted track catalogue's refresh and the update check.
void showStartupWindow(DesktopStartupServices &s, DesktopHost &host, const DesktopStartupWiring &wiring);

} // namespace quintrel
