/*
 * Turns a dialog's finished and destroyed signals into one awaited answer, with no nested event
 * loop.
 */
#include "apps/desktop/app/dialog_answer.h"

#include "quintrel_core/platform/shared_future.h"
#include "quintrel_ui/platform/dialog_placement.h"
#include "quintrel_ui/platform/focus_keeper.h"

#include <QtWidgets/QDialog>

namespace quintrel {

QCoro::Task<int> showDialogForAnswer(QDialog *dialog)
{
    DialogPlacement::install();
    FocusKeeper::install();
    // Both handlers share the promise, so it outlives the dialog. After a normal finish destroyed
    // fires too, so the first value has to stand.
    auto promise = std::make_shared<SharedPromise<int>>();
    const SharedFuture<int> answer = promise->future();
    QObject::connect(dialog, &QDialog::finished, dialog, [promise, dialog](int result) {
        promise->setValue(result);
        dialog->deleteLater();
    });
    QObject::connect(dialog, &QObject::destroyed, [promise] { promise->setValue(int(QDialog::Rejected)); });
    dialog->open();
    co_return co_await answer;
}

} // namespace quintrel
