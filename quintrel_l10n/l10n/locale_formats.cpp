/*
 * Turns numbers, shares, dates and byte counts into text through ICU, for a locale given by name.
 * The ICU paths start at icuLocale and end in fromIcu, which hands the result back as a QString.
 * Number formatters are built for each call, while date formatters stay in a static map shared
 * under a mutex. When ICU reports an error while a formatter is being built, the caller gets plain
 * Qt text instead.
 */
#include "quintrel_l10n/l10n/locale_formats.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace quintrel {

namespace {

// Latin digits in every language, as message texts and lap times have them: an Arabic date
// beside a lap time would otherwise mix two digit sets on one screen.
icu::Locale icuLocale(const QString &name)
{
    // ICU keywords follow one '@' and are separated by ';', so "de_DE" becomes
    // "de_DE@numbers=latn", while a name that already has keywords gets ";numbers=latn" appended.
    const QByteArray id = name.toLatin1();
    return icu::Locale((id + (id.contains('@') ? ";numbers=latn" : "@numbers=latn")).constData());
}

QString fromIcu(const icu::UnicodeString &text)
{
    // Both sides hold UTF-16, so the cast needs no conversion. The length is passed because the
    // ICU buffer need not end in a null, and QString copies the text before the ICU string goes
    // away.
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

QString formatWith(icu::NumberFormat *format, double value)
{
    if (!format)
        return QString::number(value);
    icu::UnicodeString out;
    format->format(value, out);
    return fromIcu(out);
}

} // namespace

QString formatLocaleDecimal(double value, int decimals, const QString &localeName)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(icuLocale(localeName), status));
    if (U_FAILURE(status))
        format.reset();
    if (format) {
        // Equal minimum and maximum fix the digit count: 2.5 with two decimals reads "2.50" in
        // English.
        format->setMinimumFractionDigits(decimals);
        format->setMaximumFractionDigits(decimals);
    }
    return formatWith(format.get(), value);
}

QString formatLocalePercent(double share, const QString &localeName, int maxFractionDigits)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createPercentInstance(icuLocale(localeName), status));
    if (U_FAILURE(status))
        format.reset();
    // Only the maximum is set, so trailing zeros are dropped. ICU multiplies the share by 100:
    // 0.256 reads "26%" in English with no fraction digits and "25.6%" with one.
    if (format)
        format->setMaximumFractionDigits(maxFractionDigits);
    return formatWith(format.get(), share);
}

namespace {

// Formatters are costly to build; the feed formats many dates in few locales. Formatting
// is in UTC, so the fields given are shown unchanged.
QString formatLocaleSkeletonMillis(double millis, const QString &skeleton, const QString &localeName, const QString &fallback)
{
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<icu::SimpleDateFormat>> formatters;

    // Held until return, so it covers the formatter's use as well as the map lookup.
    const std::lock_guard lock(mutex);
    const QString key = localeName + u'|' + skeleton;
    auto it = formatters.find(key);
    if (it == formatters.end()) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale locale = icuLocale(localeName);
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(locale, status));
        icu::UnicodeString pattern;
        // The skeleton only names the fields; the locale decides order and punctuation, so "yMMMd"
        // becomes "MMM d, y" in US English.
        if (U_SUCCESS(status))
            pattern = generator->getBestPattern(
                icu::UnicodeString(reinterpret_cast<const UChar *>(skeleton.utf16()), skeleton.size()), status);
        std::unique_ptr<icu::SimpleDateFormat> format;
        if (U_SUCCESS(status)) {
            format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
            if (U_FAILURE(status))
                format.reset();
            else
                format->adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
        }
        // A failed build is stored as null too, so that key is not retried and later calls return
        // their own fallback.
        it = formatters.emplace(key, std::move(format)).first;
    }
    if (!it->second)
        return fallback;
    icu::UnicodeString out;
    it->second->format(millis, out);
    return fromIcu(out);
}

} // namespace

QString formatLocaleDateSkeleton(QDate date, const QString &skeleton, const QString &localeName)
{
    // The date is formatted as its UTC midnight, so no zone can move it to another day.
    const double millis = static_cast<double>(QDateTime(date, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch());
    return formatLocaleSkeletonMillis(millis, skeleton, localeName, date.toString(Qt::ISODate));
}

QString formatLocaleWallClockSkeleton(const QDateTime &wallClock, const QString &skeleton, const QString &localeName)
{
    // Date and time are relabelled as UTC, not converted: 14:30 at +02:00 still prints as 14:30.
    const double millis = static_cast<double>(QDateTime(wallClock.date(), wallClock.time(), Qt::UTC).toMSecsSinceEpoch());
    return formatLocaleSkeletonMillis(millis, skeleton, localeName, wallClock.toString(Qt::ISODate));
}

QString formatStorageBytes(qint64 bytes, const QString &localeName)
{
    if (bytes < 1)
        return QStringLiteral("0 B");
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = double(bytes);
    int divisions = 0;
    // Stopping after four divisions keeps the index inside the table, so larger sizes stay in TB.
    while (value >= 1024 && divisions < 4) {
        value /= 1024;
        ++divisions;
    }
    // One decimal is kept only below 10 of a scaled unit: 1536 bytes give "1.5 KB" in English,
    // 10240 give "10 KB".
    const int decimals = divisions > 0 && value < 10 ? 1 : 0;
    return formatLocaleDecimal(value, decimals, localeName) + u' ' + QLatin1String(units[divisions]);
}

QString formatSessionHistoryTime(const QDateTime &startReading)
{
    // Unlike the wall-clock formatter, this converts to the system's zone first, and the 24-hour
    // pattern is the same in every language.
    return startReading.toLocalTime().toString(QStringLiteral("HH:mm"));
}

} // namespace quintrel
