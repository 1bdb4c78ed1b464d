#pragma once

#include "quintrel_core/features/session/domain/sample_writers.h"

#include <QtCore/QStringList>

#include <memory>

namespace quintrel {

// Writers of sessions/<folder>/<file> below the data folder; the folder is created now,
// the file at the first append (truncating an older one).
std::shared_ptr<GpsSampleWriter> openFileGpsSampleWriter(const QString &dataFolder, const QString &storageKey);
std::shared_ptr<ObdSampleWriter> openFileObdSampleWriter(const QString &dataFolder, const QString &storageKey);
std::shared_ptr<HeartRateSampleWriter> openFileHeartRateSampleWriter(const QString &dataFolder, const QString &storageKey);
std::shared_ptr<CanBusSampleWriter> openFileCanBusSampleWriter(const QString &dataFolder, const QString &storageKey,
                                                               const QStringList &channelNames);

} // namespace quintrel
