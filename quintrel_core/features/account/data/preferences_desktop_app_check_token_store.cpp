#include "quintrel_core/features/account/data/preferences_desktop_app_check_token_store.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/secret_file_store.h"

namespace quintrel {

namespace {

// Beyond what any date type represents; such a record is treated as incomplete.
constexpr qint64 kAppCheckStoreMaxAbsMs = 8'640'000'000'000'000;

bool appCheckStoreTimeInRange(qint64 ms) { return ms >= -kAppCheckStoreMaxAbsMs && ms <= kAppCheckStoreMaxAbsMs; }

AppLogger &appCheckStoreLog() { return AppLog::of("desktop.appcheck"); }

} // namespace

PreferencesDesktopAppCheckTokenStore::PreferencesDesktopAppCheckTokenStore(SecretFileStore &files)
    : m_files(files)
{
}

std::optional<DesktopAppCheckToken> PreferencesDesktopAppCheckTokenStore::read() const
{
    Json value;
    try {
        const auto text = m_files.read(QString::fromLatin1(kDesktopAppCheckTokenKey));
        if (!text)
            return std::nullopt;
        value = parseJson(text->toUtf8());
    } catch (...) {
        appCheckStoreLog().warning(
            "Stored App Check token is unreadable.", Json {{"error", toStd(ErrorInfo::current().typeName)}});
        return std::nullopt;
    }
    const auto token = value.is_object() ? jsonString(value, "token") : std::nullopt;
    const auto uid = value.is_object() ? jsonString(value, "uid") : std::nullopt;
    const Json *expires = value.is_object() ? jsonField(value, "expiresAtMs") : nullptr;
    const Json *issuer = value.is_object() ? jsonField(value, "issuerExpiresAtMs") : nullptr;
    const bool expiresIsInt = expires && expires->is_number_integer();
    if (!token || token->isEmpty() || !uid || uid->isEmpty() || !expiresIsInt
        || !appCheckStoreTimeInRange(expires->get<qint64>())) {
        appCheckStoreLog().warning("Stored App Check token is incomplete.");
        return std::nullopt;
    }
    DesktopAppCheckToken record {*token, expires->get<qint64>(), std::nullopt, *uid};
    if (issuer && issuer->is_number_integer()) {
        if (!appCheckStoreTimeInRange(issuer->get<qint64>())) {
            appCheckStoreLog().warning("Stored App Check token is incomplete.");
            return std::nullopt;
        }
        record.issuerExpiresAtMs = issuer->get<qint64>();
    }
    return record;
}

QCoro::Task<> PreferencesDesktopAppCheckTokenStore::write(DesktopAppCheckToken token)
{
    Json value = Json::object();
    value["uid"] = toStd(token.uid.value_or(QString()));
    value["token"] = toStd(token.token);
    value["expiresAtMs"] = token.expiresAtMs;
    if (token.issuerExpiresAtMs)
        value["issuerExpiresAtMs"] = *token.issuerExpiresAtMs;
    m_files.write(QString::fromLatin1(kDesktopAppCheckTokenKey), QString::fromUtf8(toJsonBytes(value)));
    co_return;
}

} // namespace quintrel
