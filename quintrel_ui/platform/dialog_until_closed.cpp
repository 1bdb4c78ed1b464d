#include "quintrel_ui/platform/dialog_until_closed.h"

#include "quintrel_core/platform/shared_future.h"
#include "quintrel_ui/platform/dialog_placement.h"
#include "quintrel_ui/platform/focus_keeper.h"

#include <QtWidgets/QDialog>

#include <memory>

namespace quintrel {

QCoro::Task<> openDialogUntilClosed(QDialog *dialog)
{
    // Where the dialog opens, where its focus starts and where the focus goes back to when it closes.
    DialogPlacement::install();
    FocusKeeper::install();
    auto done = std::make_shared<SharedPromise<>>();
    const SharedFuture<> closed = done->future();
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog] { dialog->deleteLater(); });
    QObject::connect(dialog, &QObject::destroyed, [done] { done->setValue(); });
    dialog->open();
    co_await closed;
}

} // namespace quintrel
