/*
 * Builds the text keys that name one slice of a cloud refresh: a date, a track and an optional
 * layout joined by '|'. The two ids are percent-encoded first, so a '|' inside one becomes %7C and
 * cannot pass for a separator.
 */
#include "quintrel_core/features/session_sync/domain/session_recording_cloud_refresh.h"

namespace quintrel {

QString cloudUriComponent(const QString &text)
{
    static const QByteArray kKept = QByteArrayLiteral("-_.!~*'()");
    const QByteArray utf8 = text.toUtf8();
    QString out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        // As a signed char, a byte from 0x80 up would be negative and give a wrong index into
        // kHex; 'é' must come out as %C3%A9.
        const auto byte = static_cast<unsigned char>(c);
        const bool alnum = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
        if (alnum || kKept.contains(c)) {
            out.append(QLatin1Char(c));
            continue;
        }
        static const char kHex[] = "0123456789ABCDEF";
        out.append(u'%');
        out.append(QLatin1Char(kHex[byte >> 4]));
        out.append(QLatin1Char(kHex[byte & 0xF]));
    }
    return out;
}

QString SessionRecordingCloudRefreshScope::key() const
{
    return dateKey + u'|' + cloudUriComponent(trackId) + u'|' + (layoutId ? cloudUriComponent(*layoutId) : QStringLiteral("*"));
}

QString sessionRecordingCloudDateKey(const QDateTime &time)
{
    const QDate date = time.date();
    return QStringLiteral("%1-%2-%3")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

} // namespace quintrel
