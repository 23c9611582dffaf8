#pragma once
// Shown in place of a window's content when the store failed to load: what
// happened, the error's own words (selectable, copyable) and a way out. It
// touches neither the store nor any file.

#include "varek/viewmodels/DatabaseErrorModel.h"

#include <QWidget>

namespace varek::ui {

class DatabaseErrorView : public QWidget {
    Q_OBJECT

public:
    explicit DatabaseErrorView(viewmodels::DatabaseErrorModel model, QWidget* parent = nullptr);

    // Puts the error's text on the clipboard, replacing what was there.
    void copyDetails();

private:
    viewmodels::DatabaseErrorModel model_;
};

} // namespace varek::ui
