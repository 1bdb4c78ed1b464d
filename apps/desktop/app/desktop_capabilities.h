#pragma once

namespace quintrel {

// What this desktop build can do; one constant value for the run.
struct DesktopCapabilities {
    bool callableFunctions = true;
    bool crashReporting = false;
    bool socialSignIn = false;
    bool chaseMapExport = true;
    bool selfUpdate = true;
    bool nativeVideoExport = false;

    bool operator==(const DesktopCapabilities &) const = default;
};

inline constexpr DesktopCapabilities kDesktopCapabilities {};

} // namespace quintrel
