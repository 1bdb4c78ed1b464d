#pragma once

#include "quintrel_core/platform/json.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

class QRegularExpression;

namespace quintrel {

// Reduces a message or field value to a template: paths, file names, e-mail addresses,
// identifiers, numbers and quoted parts become placeholders, so equal failures give equal
// texts and no personal data leaves the machine. Never empty.
QString diagnosticMessageTemplate(const QString &text);

// Replaces absolute paths, the user's home folders and the given known paths (and their
// parent folders) by "<path>".
QString redactAbsolutePaths(const QString &text, const QStringList &knownPaths = {});
// Same, with explicit home folders instead of the ones read from the environment.
QString redactAbsolutePaths(const QString &text, const QStringList &knownPaths, const QStringList &homeDirectories);

// Reduces a backend error text to its code ("... [cloud_firestore/unavailable] long text"
// gives "... cloud_firestore/unavailable"); the same text when there is none.
QString redactBackendErrors(const QString &text);

// Applies redactBackendErrors to every value of a fields object that is not null, a number
// or a boolean. Gives the changed copy, or nullopt when no value changed.
std::optional<Json> redactBackendErrorFields(const Json &fields);

// Finds a file extension known to the templates anywhere in a text.
const QRegularExpression &knownFileExtensionPattern();

// Text form of a JSON value as the logs show it: strings bare, everything else as JSON.
QString jsonValueText(const Json &value);

} // namespace quintrel
