#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QString>

namespace quintrel {

// Shows a file in the desktop's file manager: the FileManager1 ShowItems call on the session bus,
// else the file's folder opened by the desktop. False when neither could be started.
QCoro::Task<bool> revealInFileManager(QString filePath);

} // namespace quintrel
