#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace quintrel {

// A session's extra (CAN-bus) channels; the empty value means the session has none.
struct SessionCanBusChannelData {
    QStringList channelNames; // in column order; a key heading two columns appears twice
    QHash<QString, QList<qint64>> timesMsByChannel;
    QHash<QString, QList<double>> valuesByChannel;
    QHash<QString, QString> unitByChannel;

    bool isEmpty() const { return channelNames.isEmpty(); }
    bool operator==(const SessionCanBusChannelData &) const = default;
};

} // namespace quintrel
