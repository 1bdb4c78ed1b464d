#pragma once

namespace quintrel {

struct DesktopStartupServices;
struct DesktopStartupWiring;

// The overlay layouts (shipped defaults, the layout library, the backend's defaults) and the
// media import defaults: kept in step with the account when the backend is ready.
void buildStartupLayouts(DesktopStartupServices &s, const DesktopStartupWiring &wiring);

} // namespace quintrel
