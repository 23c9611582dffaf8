#pragma once

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <vector>

namespace varek::ui {

class AttachmentPreviewWindow;

// Shows local attachment files in the application's preview window: images,
// PDF documents and text inside the window, any other type behind an explicit
// "open with the default application" action. One shared instance serves the
// whole process; main thread only. It never deletes the files it shows (the
// callers own them).
class AttachmentQuickLookController : public QObject {
    Q_OBJECT

public:
    static AttachmentQuickLookController& shared();

    // Replaces the items and brings the window to the front at the first one.
    // An empty list still shows the window, with nothing in it.
    void present(std::vector<std::filesystem::path> items);

    int numberOfPreviewItems() const { return static_cast<int>(previewItems_.size()); }
    std::filesystem::path previewItemAt(int index) const { return previewItems_.at(static_cast<std::size_t>(index)); }

    AttachmentPreviewWindow* window() const { return window_; }

private:
    AttachmentQuickLookController() = default;

    std::vector<std::filesystem::path> previewItems_;
    QPointer<AttachmentPreviewWindow> window_;
};

} // namespace varek::ui
