#pragma once

#include <QCoro/QCoroTask>

class QDialog;

namespace quintrel {

// Opens the dialog window-modal and gives its result once it is finished; the dialog is
// deleted afterwards. A dialog deleted before it finished gives QDialog::Rejected.
QCoro::Task<int> showDialogForAnswer(QDialog *dialog);

} // namespace quintrel
