/*
 * Maps a RaceChrono channel id to its unit text through one table keyed by base id. The table is
 * built on the first lookup and then shared by later ones, so a lookup costs one mask and one hash
 * probe.
 */
#include "quintrel_core/features/session_import/domain/race_chrono_channel_units.h"

#include <QtCore/QHash>

#include <initializer_list>
#include <utility>

namespace quintrel {

namespace {

const QHash<int, QString> &units()
{
    // The initialiser runs once, on the first call, even if several threads arrive together; after
    // that the table is only read, which is why a const reference can be handed out.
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

QString raceChronoChannelUnit(qint64 channelId)
{
    // The mask keeps the low 15 bits, so the delta flag in the sign bit goes too and a delta
    // shares its channel's unit. For example 32773 is 32768 + 5, which masks to 5 and gives "m". A
    // base id not in the table yields a null QString.
    return units().value(int(channelId & 0x7FFF));
}

} // namespace quintrel
