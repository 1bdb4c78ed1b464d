/*
 * Turns a session summary into a fingerprint that is the same wherever equal content is encoded.
 * The codec's JSON goes through a recursive writer that appends to one shared byte buffer, leaving
 * out whitespace and fixing the order of object keys, and the finished bytes are then hashed. Any
 * change to escaping, ordering or number text here changes the hash of sessions whose content did
 * not change.
 */
#include "quintrel_core/features/session_sync/data/cloud_session_summary_hash.h"

#include "quintrel_core/features/session/data/session_recording_codec.h"
#include "quintrel_core/platform/number_text.h"

#include <QtCore/QCryptographicHash>

#include <algorithm>
#include <vector>

namespace quintrel {

namespace {

void appendCanonicalString(QByteArray &out, const std::string &text)
{
    static const char kHex[] = "0123456789abcdef";
    out.append('"');
    for (const char c : text) {
        // Plain char may be signed, and a UTF-8 byte such as 0xC3 would then be negative, pass the
        // test below 0x20 and index outside kHex.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\t': out.append("\\t"); break;
        case '\n': out.append("\\n"); break;
        case '\f': out.append("\\f"); break;
        case '\r': out.append("\\r"); break;
        default:
            if (byte < 0x20) {
                out.append("\\u00");
                out.append(kHex[byte >> 4]);
                out.append(kHex[byte & 0xF]);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

void appendCanonical(QByteArray &out, const Json &value)
{
    switch (value.type()) {
    case Json::value_t::object: {
        // Sorted by UTF-16 code units, as the other installs sort them; UTF-8 byte order
        // differs for characters beyond the basic plane.
        std::vector<std::pair<QString, const Json *>> members;
        members.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it)
            members.emplace_back(fromStd(it.key()), &it.value());
        // For example, U+1F600 starts with the unit D83D and sorts before U+FFFD here, while its
        // UTF-8 bytes would put it after.
        std::sort(members.begin(), members.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        out.append('{');
        bool first = true;
        for (const auto &[key, member] : members) {
            if (!first)
                out.append(',');
            first = false;
            appendCanonicalString(out, toStd(key));
            out.append(':');
            appendCanonical(out, *member);
        }
        out.append('}');
        return;
    }
    case Json::value_t::array: {
        out.append('[');
        bool first = true;
        for (const Json &element : value) {
            if (!first)
                out.append(',');
            first = false;
            appendCanonical(out, element);
        }
        out.append(']');
        return;
    }
    case Json::value_t::string:
        appendCanonicalString(out, value.get_ref<const std::string &>());
        return;
    case Json::value_t::boolean:
        out.append(value.get<bool>() ? "true" : "false");
        return;
    case Json::value_t::number_integer:
        out.append(QByteArray::number(value.get<qint64>()));
        return;
    // Read unsigned, because a value above the signed 64-bit maximum would come out negative.
    // Smaller values print the same in both integer branches, so the way an integer is held does
    // not affect the hash.
    case Json::value_t::number_unsigned:
        out.append(QByteArray::number(value.get<quint64>()));
        return;
    case Json::value_t::number_float: {
        const std::string text = shortestDoubleText(value.get<double>());
        out.append(text.data(), static_cast<qsizetype>(text.size()));
        return;
    }
    default:
        out.append("null");
        return;
    }
}

} // namespace

QByteArray canonicalCloudJson(const Json &value)
{
    QByteArray out;
    appendCanonical(out, value);
    return out;
}

QString cloudSessionSummaryHash(const SessionRecordingSummary &session)
{
    // Hashes every field the codec writes, so callers must finish changing the summary first.
    const QByteArray text = canonicalCloudJson(SessionRecordingCodec::encodeSession(session));
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

} // namespace quintrel
