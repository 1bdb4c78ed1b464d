#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace quintrel {

// A session's extra (CAN-bus) channels; the empty value means the session has none.
struct SessionCanBusChannelData {
    QStringList channelKeys; // in column order; a key heading two columns appears twice
    QHash<QString, QList<qint64>> elapsedMsByKey;
    QHash<QString, QList<double>> valuesByKey;
    QHash<QString, QString> unitsByKey;

    bool isEmpty() const { return channelKeys.isEmpty(); }
    bool operator==(const SessionCanBusChannelData &) const = default;
};

} // namespace quintrel
