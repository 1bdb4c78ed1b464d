#pragma once

#include <QCoro/QCoroTask>

class QDialog;

namespace quintrel {

// Opens the dialog window-modally; completes once it is closed and deleted (it deletes itself
// when finished).
QCoro::Task<> openDialogUntilClosed(QDialog *dialog);

} // namespace quintrel
