#pragma once

// The addresses of the hosted backend's emulators that the hosted_emulators ctest fixture
// started (scripts/hosted-emulators). A test that needs them and finds none fails with the
// reason: those tests must not pass by skipping. The one exception: the fixture found a peer
// missing that Debian does not package; then they are skipped, naming it, unless
// QUINTREL_REQUIRE_HOSTED=1 (CI) asks for them all.

#include "quintrel_core/platform/json.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace quintrel::testing {

struct HostedEmulators {
    QString projectId;
    QString documents;     // origin of the document database emulator
    QString identity;      // identity toolkit base
    QString secureToken;   // secure token base
    QString identityAdmin; // the identity emulator's own admin base for this project
    QString functions;     // callable functions base
};

// skippable: set when the fixture reported a missing peer and the run does not require them.
inline std::optional<HostedEmulators> hostedEmulators(QString *why = nullptr, bool *skippable = nullptr)
{
    const char *path = std::getenv("QUINTREL_HOSTED_EMULATORS");
    const QString file = path ? QString::fromLocal8Bit(path) : QString();
    QFile state(file);
    if (file.isEmpty() || !state.open(QIODevice::ReadOnly)) {
        if (why)
            *why = QStringLiteral("The hosted backend's emulators are not running (no state file \"%1\"): run these tests "
                                  "through ctest, whose hosted_emulators fixture starts them, or start them with "
                                  "scripts/hosted-emulators start <folder> and set QUINTREL_HOSTED_EMULATORS.")
                       .arg(file);
        return std::nullopt;
    }
    const auto json = tryParseJson(state.readAll());
    if (!json || !json->is_object()) {
        if (why)
            *why = QStringLiteral("The emulator state file \"%1\" is not JSON.").arg(file);
        return std::nullopt;
    }
    if (const auto missing = jsonString(*json, "missing")) {
        const char *required = std::getenv("QUINTREL_REQUIRE_HOSTED");
        if (why)
            *why = QStringLiteral("Hosted backend tests skipped: ") + *missing;
        if (skippable)
            *skippable = !(required && QByteArray(required) == "1");
        return std::nullopt;
    }
    const auto text = [&](const char *key) { return jsonString(*json, key).value_or(QString()); };
    return HostedEmulators {text("projectId"), text("documents"), text("identity"), text("secureToken"),
        text("identityAdmin"), text("functions")};
}

// A collection root no other test run uses, so runs against the long-lived emulator never meet.
inline QString hostedRunPrefix()
{
    return QStringLiteral("runs/") + QUuid::createUuid().toString(QUuid::Id128);
}

} // namespace quintrel::testing

#define QUINTREL_REQUIRE_HOSTED_EMULATORS(var)                                                                         \
    QString var##Why;                                                                                                  \
    bool var##Skippable = false;                                                                                       \
    const auto var##Found = ::quintrel::testing::hostedEmulators(&var##Why, &var##Skippable);                         \
    if (!var##Found && var##Skippable)                                                                                 \
        GTEST_SKIP() << var##Why.toStdString();                                                                        \
    ASSERT_TRUE(var##Found.has_value()) << var##Why.toStdString();                                                    \
    const ::quintrel::testing::HostedEmulators &var = *var##Found
