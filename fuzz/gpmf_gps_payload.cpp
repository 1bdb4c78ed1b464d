// The GPMF payload decoder on hostile bytes: the whole input is one payload, walked for fixes
// and searched for its first locked date-time. Every fix must have a finite, in-range position.

#include "quintrel_core/features/video_sync/domain/gpmf_gps_payload.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    quintrel::GpmfGpsParser parser(bytes, 1000.0, 1001.0);
    std::vector<quintrel::GoProGpsSample> gps5;
    std::vector<quintrel::GoProGpsSample> gps9;
    parser.walk(gps5, gps9);
    for (const auto *list : {&gps5, &gps9}) {
        for (const auto &fix : *list) {
            if (!std::isfinite(fix.latitude) || std::abs(fix.latitude) > 90 || std::abs(fix.longitude) > 180
                || fix.utcMicros.has_value() != fix.utcSource.has_value())
                __builtin_trap();
        }
    }
    (void)parser.fixedUtcIn();
    return 0;
}
