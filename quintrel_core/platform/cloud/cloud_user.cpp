#include "quintrel_core/platform/cloud/cloud_user.h"

namespace quintrel {

Json toJson(const CloudUser &user)
{
    Json j = Json::object();
    j["uid"] = user.uid;
    j["email"] = user.email ? Json(*user.email) : Json();
    j["displayName"] = user.displayName ? Json(*user.displayName) : Json();
    j["emailVerified"] = user.isEmailVerified;
    j["isAnonymous"] = user.isAnonymous;
    Json providers = Json::array();
    for (const QString &id : user.providerIds)
        providers.push_back(id);
    j["providerIds"] = std::move(providers);
    return j;
}

std::optional<CloudUser> cloudUserFromJson(const Json &json)
{
    const auto uid = jsonString(json, "uid");
    if (!uid || uid->isEmpty())
        return std::nullopt;
    CloudUser user;
    user.uid = *uid;
    user.email = jsonString(json, "email");
    user.displayName = jsonString(json, "displayName");
    user.isEmailVerified = jsonBool(json, "emailVerified").value_or(false);
    user.isAnonymous = jsonBool(json, "isAnonymous").value_or(false);
    user.providerIds = jsonStringList(json, "providerIds").value_or(QStringList());
    return user;
}

} // namespace quintrel
