#pragma once

// Where tests find the repository and the shared sample files. Every test translation unit
// gets this header forced in, so QUINTREL_SOURCE_DIR and QUINTREL_SAMPLES_DIR can be used as
// `const char *` values: QString(QUINTREL_SAMPLES_DIR) + "/logs/...". They come from the
// environment that ctest sets, so compiled objects stay identical across clones (and cached).

#include <cstdlib>
#include <string>

namespace quintrel::testing {

inline const char *sourceDir()
{
    static const std::string dir = [] {
        if (const char *env = std::getenv("QUINTREL_SOURCE_DIR"); env && *env)
            return std::string(env);
        return std::string(".");
    }();
    return dir.c_str();
}

inline const char *samplesDir()
{
    static const std::string dir = [] {
        if (const char *env = std::getenv("QUINTREL_SAMPLES_DIR"); env && *env)
            return std::string(env);
        return std::string(sourceDir()) + "/../shared/samples";
    }();
    return dir.c_str();
}

} // namespace quintrel::testing

#define QUINTREL_SOURCE_DIR (::quintrel::testing::sourceDir())
#define QUINTREL_SAMPLES_DIR (::quintrel::testing::samplesDir())
