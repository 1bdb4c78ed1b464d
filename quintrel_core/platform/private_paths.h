#pragma once

#include <QtCore/QString>

#include <optional>

namespace quintrel {

// Files and folders of this user's data that no one else on the computer may read.

// Creates the folder, and each missing parent, with mode 0700; an existing folder loses
// group and other access. The reason (the system's error text) when it cannot.
std::optional<QString> makePrivateFolder(const QString &path);

// Creates an empty file with mode 0600 when none is there; an existing one loses group and
// other access. Never follows a symbolic link at the last step. The reason when it cannot.
std::optional<QString> makePrivateFile(const QString &path);

} // namespace quintrel
