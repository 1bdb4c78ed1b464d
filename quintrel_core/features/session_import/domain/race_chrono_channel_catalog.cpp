/*
 * Turns a packed channel number into a readable label and a unit. The low 15 bits pick the channel
 * kind in two fixed tables; the higher bits only add words to the label, so every position and
 * instance of a kind shares one unit. The tables are separate and need not list the same ids.
 */
#include "quintrel_core/features/session_import/domain/race_chrono_channel_catalog.h"

#include <QtCore/QHash>

#include <initializer_list>
#include <utility>

namespace quintrel {

namespace {

// Keyed by the masked base id, so keys must stay within 0 to 32767. The static table is built on
// the first call and then shared, which lets labelFor compare iterators from two separate calls.
const QHash<int, QString> &names()
{
    static const QHash<int, QString> table{
        {1, "Timestamp"},
        {2, "Distance"},
        {3, "Position"},
        {4, "Speed"},
        {5, "Altitude"},
        {6, "Bearing"},
        {7, "Longitudinal acceleration"},
        {8, "Lateral acceleration"},
        {9, "X acceleration"},
        {10, "Y acceleration"},
        {11, "Z acceleration"},
        {12, "X rotation rate"},
        {13, "Y rotation rate"},
        {14, "Z rotation rate"},
        {15, "Update rate"},
        {16, "Vertical speed"},
        {17, "Elapsed time"},
        {28, "X magnetic field"},
        {29, "Y magnetic field"},
        {30, "Z magnetic field"},
        {37, "Lean angle"},
        {38, "Pitch angle"},
        {39, "Roll angle"},
        {41, "Heart rate"},
        {46, "Battery level"},
        {47, "Voltage"},
        {1001, "Steering angle"},
        {1002, "Brake position"},
        {1003, "Clutch position"},
        {1004, "Gear"},
        {1005, "Temperature"},
        {1006, "Exhaust gas temperature"},
        {1007, "Pressure"},
        {1008, "Humidity"},
        {1009, "Brake temperature"},
        {1010, "Suspension travel"},
        {1011, "Brake pressure"},
        {1012, "Ride height angle"},
        {1013, "Tyre temperature"},
        {1014, "Tyre pressure"},
        {1015, "Wheel speed"},
        {1016, "Frequency"},
        {1017, "Ride height"},
        {10024, "Engine RPM"},
        {10025, "Throttle position"},
        {10026, "Coolant temperature"},
        {10027, "Manifold pressure"},
        {10028, "Timing advance"},
        {10029, "Intake air temperature"},
        {10030, "Mass air flow"},
        {10031, "Ambient air temperature"},
        {10032, "Engine load"},
        {10058, "Fuel level"},
        {10062, "Barometric pressure"},
        {10063, "Control module voltage"},
        {10066, "Engine oil temperature"},
        {10068, "Fuel rate"},
        {10071, "Accelerator pedal position"},
        {10075, "Boost pressure"},
        {20002, "Engine speed"},
        {30001, "Altitude above ellipsoid"},
        {30002, "Satellites"},
        {30003, "Fix type"},
        {30004, "PDOP"},
        {30005, "HDOP"},
        {30006, "VDOP"},
        {30007, "Accuracy"},
    };
    return table;
}

// Lists ids by unit and inverts them into an id lookup once, on first use. Some ids here have no
// name, such as 43, which is labelled "RaceChrono 43" but still has m/s². Gear (1004) has a name
// but no unit.
const QHash<int, QString> &units()
{
    static const QHash<int, QString> table = [] {
        QHash<int, QString> t;
        auto add = [&t](const QString &unit, std::initializer_list<int> ids) {
            for (int id : ids)
                t.insert(id, unit);
        };
        add("m", {2, 5, 1010, 1017, 5007, 5008, 5009, 10052, 10060, 30001, 30007, 32013, 32016, 32025});
        add("m/s", {4, 16, 1015});
        add(QStringLiteral("°"), {6, 37, 38, 39, 48, 52, 53, 54, 55, 1001, 1012, 1025, 5010, 10028});
        add(QStringLiteral("m/s²"), {7, 8, 9, 10, 11, 43, 5004});
        add(QStringLiteral("°/s"), {12, 13, 14, 49, 50, 51});
        add("Hz", {15, 1016, 5002});
        add("s", {17, 20, 5006, 10043, 32001, 32003, 32012, 32015, 32024, 32026, 32031});
        add("kB", {18, 19});
        add(QStringLiteral("μT"), {28, 29, 30});
        add("bpm", {41});
        add("%", {46,    1002,  1003,  1008,  1019,  1021,  1026,  1034,  1035,  1036,  1038,
                  1040,  1042,  5011,  10025, 10032, 10033, 10034, 10035, 10036, 10055, 10056,
                  10057, 10058, 10064, 10065, 10067, 10069, 10070, 10071, 10072, 10073, 10077});
        add("V", {47, 1043, 5012, 10044, 10045, 10046, 10047, 10048, 10049, 10050, 10051, 10063});
        add(QStringLiteral("°C"), {1005, 1006, 1009, 1013, 1037, 1039, 1041, 1046, 1048, 5003, 10026, 10029, 10031, 10066});
        add("kPa", {1007, 1011, 1014, 1033, 5005, 10027, 10037, 10053, 10054, 10061, 10062, 10075});
        add("l", {1020, 1022, 1024});
        add("W", {1027, 1030, 1044, 1045, 5016});
        add("A", {1028, 1032, 5015});
        add("Nm", {1029, 1047, 5017});
        add("rpm", {10024, 20002});
        add("g/s", {10030});
        add("l/h", {10068});
        add("sats", {30002});
        add("DOP", {30004, 30005, 30006});
        return t;
    }();
    return table;
}

} // namespace

// Builds the label in the order delta, name, position, instance. For example 2262006 is 1014 + (5
// << 15) + (2 << 20) and gives "Tyre pressure FR 2".
QString RaceChronoChannelCatalog::labelFor(qint64 channelId)
{
    // Keeps the low 32 bits and reads bit 31 as the sign, so 2147483652 and -2147483644 both give
    // "Delta Speed".
    const qint32 id = static_cast<qint32>(static_cast<quint32>(channelId));
    QString label;
    if (id < 0)
        label = QStringLiteral("Delta ");
    // The mask also drops the sign bit, so a delta channel finds the same name as its plain one.
    const int base = id & 0x7FFF;
    const auto it = names().constFind(base);
    label += it != names().constEnd() ? it.value() : QStringLiteral("RaceChrono ") + QString::number(base);
    // Bits 15 to 19, giving 0 to 31. Zero adds nothing, 1 to 6 index the array, and higher values
    // print as "P7" and up, which keeps the index in bounds.
    const int position = (id >> 15) & 0x1F;
    static const char *const positions[] = {"", "Rear", "Front", "RR", "RL", "FR", "FL"};
    if (position >= 1 && position <= 6)
        label += QLatin1Char(' ') + QLatin1String(positions[position]);
    else if (position != 0)
        label += QStringLiteral(" P") + QString::number(position);
    // Bits 20 to 25; the mask discards the sign bits that the shift copies down for negative ids.
    // Zero means no suffix.
    const int instance = (id >> 20) & 0x3F;
    if (instance != 0)
        label += QLatin1Char(' ') + QString::number(instance);
    return label;
}

QString RaceChronoChannelCatalog::unitFor(qint64 channelId)
{
    // Masking before narrowing to int keeps the value in range for any 64-bit id. An id missing
    // from the table yields a null string.
    return units().value(int(channelId & 0x7FFF));
}

} // namespace quintrel
