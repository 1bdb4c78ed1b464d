/*
 * Converts the backend configuration to and from JSON and loads it from the support folder. One
 * table of keys and member pointers drives both directions, so a text field added there is written
 * and read alike; only the mode is handled by hand. Reading starts from the defaults and overlays
 * what the JSON names, and each refusal leaves as a CloudBackendConfigError.
 */
#include "quintrel_core/platform/cloud/cloud_backend_config.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <utility>

namespace quintrel {

namespace {

struct CloudConfigTextField {
    const char *key;
    QString CloudBackendConfig::*member;
};

// A text member of CloudBackendConfig that has no row here is neither saved nor loaded, and
// nothing reports it.
constexpr CloudConfigTextField kCloudConfigTextFields[] = {
    {"callableOrigin", &CloudBackendConfig::callableOrigin},
    {"appId", &CloudBackendConfig::appId},
    {"storageBucket", &CloudBackendConfig::storageBucket},
    {"storageHost", &CloudBackendConfig::storageHost},
    {"linkWebHost", &CloudBackendConfig::linkWebHost},
    {"catalogEndpoint", &CloudBackendConfig::catalogEndpoint},
    {"updateFeedBase", &CloudBackendConfig::updateFeedBase},
    {"projectId", &CloudBackendConfig::projectId},
    {"apiKey", &CloudBackendConfig::apiKey},
    {"databaseId", &CloudBackendConfig::databaseId},
    {"documentsEndpoint", &CloudBackendConfig::documentsEndpoint},
    {"identityEndpoint", &CloudBackendConfig::identityEndpoint},
    {"secureTokenEndpoint", &CloudBackendConfig::secureTokenEndpoint},
};

} // namespace

Json toJson(const CloudBackendConfig &config)
{
    Json j = Json::object();
    j["mode"] = config.mode == CloudBackendMode::Remote ? "remote" : "local";
    // Empty texts are written too, so the output shows every key of the table.
    for (const auto &field : kCloudConfigTextFields)
        j[field.key] = config.*field.member;
    return j;
}

CloudBackendConfig cloudBackendConfigFromJson(const Json &json)
{
    if (!json.is_object())
        throw CloudBackendConfigError("the backend configuration is not a JSON object");
    CloudBackendConfig config;
    // A null counts as absent and keeps the default. The match is exact: "remote" is accepted,
    // "Remote" is refused.
    if (const Json *mode = jsonField(json, "mode"); mode && !mode->is_null()) {
        const auto text = jsonString(*mode);
        if (text == QStringLiteral("local"))
            config.mode = CloudBackendMode::Local;
        else if (text == QStringLiteral("remote"))
            config.mode = CloudBackendMode::Remote;
        else
            throw CloudBackendConfigError("\"mode\" must be \"local\" or \"remote\", not " + mode->dump());
    }
    for (const auto &field : kCloudConfigTextFields) {
        const Json *value = jsonField(json, field.key);
        if (!value || value->is_null())
            continue;
        // Checked before the get below, so that a wrong type is reported with its key, for example
        // a number under "appId", rather than as an error of the JSON library.
        if (!value->is_string())
            throw CloudBackendConfigError(std::string("\"") + field.key + "\" must be a text, not " + value->dump());
        config.*field.member = fromStd(value->get<std::string>());
    }
    return config;
}

CloudBackendConfig readCloudBackendConfig(const QString &supportFolder)
{
    const QString path = QDir(supportFolder).filePath(QString::fromLatin1(kCloudBackendConfigFileName));
    // A missing file is a normal start with the defaults; a file that exists but cannot be opened
    // is an error.
    if (!QFileInfo::exists(path))
        return CloudBackendConfig{};
    const std::string name = QDir::toNativeSeparators(path).toStdString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw CloudBackendConfigError(name + ": cannot be read: " + file.errorString().toStdString());
    try {
        return cloudBackendConfigFromJson(parseJson(file.readAll()));
    } catch (const JsonParseError &e) {
        throw CloudBackendConfigError(name + ": not valid JSON: " + e.what());
    } catch (const CloudBackendConfigError &e) {
        // Adds the file name that cloudBackendConfigFromJson cannot know. The error thrown by the
        // handler above does not pass through here, so the name is added once.
        throw CloudBackendConfigError(name + ": " + e.what());
    }
}

} // namespace quintrel
