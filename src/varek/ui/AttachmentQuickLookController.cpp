#include "varek/ui/AttachmentQuickLookController.h"

#include "varek/ui/AttachmentPreviewWindow.h"

namespace varek::ui {

AttachmentQuickLookController& AttachmentQuickLookController::shared() {
    // Lives for the process; the window goes with the application's widgets.
    static auto* controller = new AttachmentQuickLookController();
    return *controller;
}

void AttachmentQuickLookController::present(std::vector<std::filesystem::path> items) {
    previewItems_ = std::move(items);
    if (!window_) {
        window_ = new AttachmentPreviewWindow();
        window_->setAttribute(Qt::WA_DeleteOnClose);
    }
    window_->setItems(previewItems_);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

} // namespace varek::ui
