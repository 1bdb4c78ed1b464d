/*
 * Gathers the texts, the text direction and the date locale that the video overlay draws with,
 * taking its words from one app catalogue. buildVideoOverlayLabels fills the labels, gets the
 * sector pattern from a formatted sample, and lets videoOverlayDateLocaleName choose between the
 * app's locale and the system's. For that choice both names are cut into language, script and
 * country, compared by language, and the chosen one is joined again. The only state kept here
 * between calls is the once-flag that guards the loading of ICU's date data.
 */
#include "quintrel_l10n/l10n/video_overlay_labels.h"

#include "quintrel_core/features/laps/domain/recorded_lap_channel.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include <memory>
#include <mutex>

namespace quintrel {

namespace {

// The catalogue formats sector names from a number; the overlay carries a pattern instead, so a
// number no real layout reaches stands in for the placeholder.
QString overlaySectorLabelPattern(const AppLocalizations &l10n)
{
    const QString marker = QStringLiteral("314159");
    QString pattern = l10n.sectorLabel(314159);
    // A catalogue that writes "S314159" yields "S{section}". If the number comes out in another
    // shape, for instance with grouping marks, the search fails and the fixed pattern is used.
    const qsizetype at = pattern.indexOf(marker);
    if (at < 0)
        return QStringLiteral("S{section}");
    return pattern.replace(at, marker.size(), QStringLiteral("{section}"));
}

struct LocaleParts {
    QString language;
    QString script;
    QString country;
};

// "en", "en_GB", "en-GB", "zh_Hans_CN", "de_DE.UTF-8@euro".
LocaleParts localePartsOf(const QString &name)
{
    // Codeset and modifier can come without each other: "de_DE.UTF-8@euro" and "de_DE@euro" both
    // become "de_DE".
    QString bare = name.section(u'.', 0, 0).section(u'@', 0, 0);
    const QStringList parts = bare.split(QRegularExpression(QStringLiteral("[-_]")), Qt::SkipEmptyParts);
    LocaleParts out;
    // An empty name leaves the language empty, which videoOverlayDateLocaleName takes as no system
    // locale.
    if (parts.isEmpty())
        return out;
    out.language = canonicalLanguageCode(parts[0].toLower());
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString &part = parts[i];
        // Parts are told apart by length: four characters are a script, two or three a country. A
        // script counts only before the country and the first of each kind wins, so
        // "ca_ES_valencia" gives "ca" and "ES" and drops the variant.
        if (part.size() == 4 && out.script.isEmpty() && out.country.isEmpty())
            out.script = part.left(1).toUpper() + part.mid(1).toLower();
        else if ((part.size() == 2 || part.size() == 3) && out.country.isEmpty())
            out.country = part.toUpper();
    }
    return out;
}

QString joined(const LocaleParts &parts)
{
    QStringList out {parts.language};
    if (!parts.script.isEmpty())
        out.append(parts.script);
    if (!parts.country.isEmpty())
        out.append(parts.country);
    return out.join(u'_');
}

// The date formatter's canonical form: "en-gb" becomes "en_GB".
QString canonicalizedLocaleName(const QString &name)
{
    if (name.size() <= 4)
        return name;
    qsizetype separator = -1;
    // Language codes have two or three letters, so the separator is looked for only at index 2 and
    // 3.
    for (qsizetype at : {qsizetype(2), qsizetype(3)}) {
        if (name.size() > at && (name[at] == u'-' || name[at] == u'_')) {
            separator = at;
            break;
        }
    }
    if (separator < 0)
        return name;
    const QString rest = name.mid(separator + 1);
    // A remainder under four characters is a bare country and is raised to upper case. A longer
    // one begins with a script, so "Hans_CN" keeps its mixed case.
    return name.left(separator) + u'_' + (rest.size() < 4 ? rest.toUpper() : rest);
}

} // namespace

QString videoOverlayDateLocaleName(const QString &appLocaleName, const QString &systemLocaleName)
{
    const LocaleParts app = localePartsOf(appLocaleName);
    const LocaleParts system = localePartsOf(systemLocaleName);
    // Only the language decides: app "en" with system "en_GB" gives "en_GB", while app "en" with
    // system "de_DE" stays "en".
    const LocaleParts &chosen = !system.language.isEmpty() && system.language == app.language ? system : app;
    return canonicalizedLocaleName(joined(chosen));
}

QString systemVideoOverlayLocaleName()
{
    const QLocale system = QLocale::system();
    LocaleParts parts;
    parts.language = QLocale::languageToCode(system.language());
    if (system.script() != QLocale::AnyScript && system.name().count(u'_') > 1)
        parts.script = QLocale::scriptToCode(system.script());
    if (system.territory() != QLocale::AnyTerritory)
        parts.country = QLocale::territoryToCode(system.territory());
    return joined(parts);
}

void ensureVideoOverlayDateSymbolsLoaded()
{
    // Threads that arrive during the first load wait until it has finished. The format made there
    // is dropped at once, as only the loading matters.
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        // Listing the locales and making one format loads ICU's date data for all of them.
        int32_t count = 0;
        icu::DateFormat::getAvailableLocales(count);
        std::unique_ptr<icu::DateFormat> format(
            icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale("en")));
    });
}

SessionVideoOverlayLabels buildVideoOverlayLabels(
    const AppLocalizations &l10n, std::optional<bool> alwaysUse24HourFormat, std::optional<QString> systemLocaleName)
{
    SessionVideoOverlayLabels labels;
    labels.speed = l10n.speed();
    labels.revs = l10n.revs();
    labels.gear = l10n.gear();
    labels.heartRate = l10n.heartRateLabel();
    labels.heartRateShort = l10n.heartRateAbbreviation();
    labels.peakHeartRate = l10n.peakHeartRate();
    labels.pedal = l10n.pedal();
    labels.throttle = l10n.throttle();
    labels.throttleEstimated = l10n.throttleEstimated();
    labels.brake = l10n.brake();
    labels.brakeEstimated = l10n.brakeEstimated();
    labels.gForce = l10n.gForce();
    labels.lap = l10n.lapLabel();
    labels.lapTime = l10n.lapTime();
    labels.delta = l10n.delta();
    labels.outLap = l10n.outLap();
    labels.inLap = l10n.inLap();
    labels.optimalLapShort = l10n.videoOverlayLapOptimalShort();
    for (const auto &[kind, label] : deltaLabelsByReferenceKind(l10n))
        labels.deltaByReferenceKind.insert(kind, label);
    labels.sessionBest = l10n.sessionBest();
    labels.allTimeBest = l10n.allTimeBest();
    labels.lapTimeLog = l10n.videoOverlayLapTimeLog();
    labels.sectorVsSessionBest = l10n.videoOverlaySectorVsSessionBest();
    labels.sectorVsAllTimeBest = l10n.videoOverlaySectorVsAllTimeBest();
    labels.sectorVsOptimal = l10n.videoOverlaySectorVsOptimal();
    labels.sectorLabelPattern = overlaySectorLabelPattern(l10n);
    // The cast needs the channel values to run without gaps from 0 to kRecordedLapChannelCount -
    // 1. Labels are keyed by the channel's name, not by its number.
    for (int i = 0; i < kRecordedLapChannelCount; ++i) {
        const auto channel = RecordedLapChannel(i);
        labels.recordedChannelLabels.insert(enumName(channel), RecordedLapChannelLabel::localizedLabel(channel, l10n));
    }
    labels.telemetry = l10n.videoOverlayInputTelemetry();
    labels.minSpeed = l10n.flyoverMinSpeedLabel();
    // The direction follows the catalogue's language and not the system's, since it has to suit
    // the words drawn.
    const QLocale locale(l10n.localeName());
    labels.textDirection = locale.textDirection() == Qt::RightToLeft ? OverlayTextDirection::rightToLeft
                                                                     : OverlayTextDirection::leftToRight;
    // An empty name passed in still counts as given: the environment is not asked and the app's
    // locale is chosen.
    labels.dateLocaleName = videoOverlayDateLocaleName(
        l10n.localeName(), systemLocaleName ? *systemLocaleName : systemVideoOverlayLocaleName());
    labels.alwaysUse24HourFormat = alwaysUse24HourFormat;
    // Locale-independent: a Turkish catalogue must not turn the i of its word into a dotted capital.
    labels.corner = l10n.videoOverlayCornerLabel().toUpper();
    return labels;
}

} // namespace quintrel
