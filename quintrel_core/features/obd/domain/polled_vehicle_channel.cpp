/*
 * Maps a channel to its qualified text name through one switch; a number outside the three
 * enumerators, such as one cast from an integer, ends in "PolledVehicleChannel.unknown".
 */
#include "quintrel_core/features/obd/domain/polled_vehicle_channel.h"

namespace quintrel {

std::string toString(PolledVehicleChannel channel)
{
    switch (channel) {
    case PolledVehicleChannel::relativeThrottlePercent: return "PolledVehicleChannel.relativeThrottlePercent";
    case PolledVehicleChannel::massAirFlowGramsPerSecond: return "PolledVehicleChannel.massAirFlowGramsPerSecond";
    case PolledVehicleChannel::timingAdvanceDegrees: return "PolledVehicleChannel.timingAdvanceDegrees";
    }
    return "PolledVehicleChannel.unknown";
}

} // namespace quintrel
