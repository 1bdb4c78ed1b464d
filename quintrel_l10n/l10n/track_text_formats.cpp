/*
 * Formats the dates, times and car names of the track overlay through ICU. The cache checks which
 * locale ICU can serve, builds one format object per requested locale and hour setting, and hands
 * it out as a shared pointer. Each object then makes its six ICU formatters on first use. Both the
 * cache and the formatters are guarded by a mutex, since they are shared between callers.
 */
#include "quintrel_l10n/l10n/track_text_formats.h"

#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <array>

namespace quintrel {

namespace {

QString fromIcuText(const icu::UnicodeString &text)
{
    // Both sides hold UTF-16 units, so the buffer can be read as it is. The explicit length is
    // needed because the buffer need not end in a zero; the result is a copy.
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// Whether ICU has date symbols for exactly this locale name.
bool trackDateSymbolsLoaded(const QString &name)
{
    int32_t count = 0;
    const icu::Locale *available = icu::DateFormat::getAvailableLocales(count);
    const QByteArray wanted = name.toLatin1();
    // The comparison ignores case but not separators: "de_at" matches "de_AT", while "de-AT" has
    // to be rewritten by the caller first.
    for (int32_t i = 0; i < count; ++i)
        if (qstricmp(available[i].getName(), wanted.constData()) == 0)
            return true;
    return false;
}

// The requested name as given, with '_' separators, then its language alone.
std::optional<QString> verifiedTrackTextLocale(const QString &requested)
{
    const QString canonical = QString(requested).replace(u'-', u'_');
    // For "de-AT" the names tried are "de-AT", "de_AT" and "de"; the first one ICU lists wins. An
    // empty name gives no result.
    for (const QString &candidate : {requested, canonical, canonical.section(u'_', 0, 0)})
        if (!candidate.isEmpty() && trackDateSymbolsLoaded(candidate))
            return candidate;
    return std::nullopt;
}

QString standInCarNameIn(const QString &language)
{
    // The view passed below points into this array, so it must live until the call returns.
    const QByteArray code = language.toLatin1();
    if (const auto catalogue = createAppLocalizationsForCode(std::string_view(code.constData(), size_t(code.size()))))
        return catalogue->sessionImportStandInCarName();
    return QStringLiteral("Imported");
}

// The overlay's date locale is in the app's language ("de", "en_GB").
QString languageOfLocaleName(const QString &name)
{
    // Encoding and modifier go first, then the region: "de_AT.UTF-8@euro" becomes "de".
    return name.section(u'.', 0, 0).section(u'@', 0, 0).replace(u'-', u'_').section(u'_', 0, 0).toLower();
}

} // namespace

// One slot per kind of text. The made flag records that a slot was tried, which tells a failed
// formatter from one not asked for yet.
struct IcuTrackTextFormats::Formatters {
    std::mutex mutex;
    std::array<std::unique_ptr<icu::SimpleDateFormat>, 6> formats;
    std::array<bool, 6> made{};
};

IcuTrackTextFormats::IcuTrackTextFormats(QString localeName, bool fellBack, std::optional<bool> alwaysUse24HourFormat,
                                         const QString &readerLanguage)
    : m_localeName(std::move(localeName))
    , m_fellBack(fellBack)
    , m_alwaysUse24HourFormat(alwaysUse24HourFormat)
    , m_standInCarName(standInCarNameIn(readerLanguage))
    , m_formatters(std::make_unique<Formatters>())
{
}

QString IcuTrackTextFormats::carName(const QString &stored) const
{
    return isSessionImportStandInCarName(stored) ? m_standInCarName : stored;
}

// Defined here because the unique pointer needs the full Formatters type to delete it.
IcuTrackTextFormats::~IcuTrackTextFormats() = default;

// The slot number and the skeleton belong together: the skeleton is read only when the slot is
// first filled, so another skeleton under the same number would be ignored. Numbers run from 0 to
// 5.
QString IcuTrackTextFormats::format(int which, const QString &skeleton, const QDateTime &value) const
{
    // Held through the formatting too, not just the setup, because callers on several threads may
    // share one ICU formatter.
    const std::lock_guard lock(m_formatters->mutex);
    auto &slot = m_formatters->formats[static_cast<size_t>(which)];
    if (!m_formatters->made[static_cast<size_t>(which)]) {
        // Set before the attempt, so a failure is not repeated for each value; later calls go
        // straight to the ISO text.
        m_formatters->made[static_cast<size_t>(which)] = true;
        UErrorCode status = U_ZERO_ERROR;
        // Native digits are switched off: overlay digits are always 0-9.
        const icu::Locale locale((m_localeName.toStdString() + "@numbers=latn").c_str());
        std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
        icu::UnicodeString pattern;
        if (U_SUCCESS(status))
            pattern = generator->getBestPattern(
                icu::UnicodeString(reinterpret_cast<const UChar *>(skeleton.utf16()), skeleton.size()), status);
        if (U_SUCCESS(status)) {
            // The constructor reports failure through the status and still leaves an object, so
            // the slot is cleared to make null mean unusable.
            slot = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
            if (U_FAILURE(status))
                slot.reset();
            else
                slot->adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
        }
    }
    if (!slot)
        return value.toString(Qt::ISODate);
    // Zoneless readings are flagged UTC, so formatting in UTC shows their fields unchanged.
    icu::UnicodeString out;
    slot->format(static_cast<UDate>(value.toMSecsSinceEpoch()), out);
    return fromIcuText(out);
}

QString IcuTrackTextFormats::shortDate(const QDateTime &value, bool showDayOfWeek) const
{
    return showDayOfWeek ? format(1, QStringLiteral("yMMMEd"), value) : format(0, QStringLiteral("yMMMd"), value);
}

QString IcuTrackTextFormats::longDate(const QDateTime &value, bool showDayOfWeek) const
{
    return showDayOfWeek ? format(3, QStringLiteral("yMMMMEEEEd"), value) : format(2, QStringLiteral("yMMMMd"), value);
}

QString IcuTrackTextFormats::time(const QDateTime &value) const
{
    // An unset flag counts as false, and "j" then lets the locale choose between 12 and 24 hours.
    // The flag is fixed per object, so the slot sees one skeleton.
    return format(4, m_alwaysUse24HourFormat.value_or(false) ? QStringLiteral("Hm") : QStringLiteral("jm"), value);
}

QString IcuTrackTextFormats::clock(const QDateTime &value) const
{
    return format(5, m_alwaysUse24HourFormat.value_or(false) ? QStringLiteral("Hms") : QStringLiteral("jms"), value);
}

TrackTextFormatsCache &TrackTextFormatsCache::process()
{
    // Never destroyed: formats handed to workers may outlive the end of main.
    static auto *const cache = new TrackTextFormatsCache;
    return *cache;
}

std::shared_ptr<const IcuTrackTextFormats> TrackTextFormatsCache::of(const SessionVideoOverlayLabels &labels)
{
    const std::lock_guard lock(m_mutex);
    const auto key = std::pair{labels.dateLocaleName, labels.alwaysUse24HourFormat};
    // An entry that fell back is not returned, so the locale is looked up again and a new object
    // built. The warning below does not repeat, as its names are kept apart from the formats.
    if (const auto it = m_byLocale.find(key); it != m_byLocale.end() && !it->second->fellBack())
        return it->second;
    const auto verified = verifiedTrackTextLocale(labels.dateLocaleName);
    const QString used = verified.value_or(QStringLiteral("en_US"));
    if (!verified && !m_warnedLocales.contains(labels.dateLocaleName)) {
        m_warnedLocales.insert(labels.dateLocaleName);
        AppLog::of("video_overlay")
            .warning(QStringLiteral("Track overlay date locale unavailable; using a fallback."),
                     Json{{"requested", toStd(labels.dateLocaleName)}, {"used", toStd(used)}});
    }
    auto formats = std::make_shared<const IcuTrackTextFormats>(used, !verified, labels.alwaysUse24HourFormat,
                                                               languageOfLocaleName(labels.dateLocaleName));
    // Stored under the requested name and replacing an earlier fallback. Callers that hold the old
    // object keep it alive through their own pointer.
    m_byLocale[key] = formats;
    return formats;
}

} // namespace quintrel
