#pragma once

#include "quintrel_core/features/session_playback/presentation/session_video_overlay_labels.h"
#include "quintrel_core/features/session_playback/presentation/session_video_track_text.h"

#include <QtCore/QSet>
#include <QtCore/QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quintrel {

// The track text formats of one locale through ICU's CLDR skeletons, digits always 0-9.
class IcuTrackTextFormats final : public SessionVideoTrackTextFormats {
public:
    // The reader's language names the import's stand-in car; English when it has no catalogue.
    IcuTrackTextFormats(QString localeName, bool fellBack, std::optional<bool> alwaysUse24HourFormat,
                        const QString &readerLanguage = QStringLiteral("en"));
    ~IcuTrackTextFormats() override;

    const QString &localeName() const { return m_localeName; }
    bool fellBack() const { return m_fellBack; }

    QString shortDate(const QDateTime &value, bool showDayOfWeek) const override;
    QString longDate(const QDateTime &value, bool showDayOfWeek) const override;
    QString time(const QDateTime &value) const override;
    QString clock(const QDateTime &value) const override;
    QString carName(const QString &stored) const override;

private:
    QString format(int which, const QString &skeleton, const QDateTime &value) const;

    struct Formatters;
    QString m_localeName;
    bool m_fellBack = false;
    std::optional<bool> m_alwaysUse24HourFormat;
    QString m_standInCarName;
    std::unique_ptr<Formatters> m_formatters;
};

// Formats per (requested locale, 24-hour flag). A locale without date symbols falls back to
// en_US, warned once per requested name, and is tried again on the next request.
class TrackTextFormatsCache {
public:
    // The run's one cache, shared by exports and previews, so a fallback is warned once a run.
    static TrackTextFormatsCache &process();

    std::shared_ptr<const IcuTrackTextFormats> of(const SessionVideoOverlayLabels &labels);

private:
    std::mutex m_mutex;
    std::map<std::pair<QString, std::optional<bool>>, std::shared_ptr<const IcuTrackTextFormats>> m_byLocale;
    QSet<QString> m_warnedLocales;
};

} // namespace quintrel
