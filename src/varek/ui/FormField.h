#pragma once
// A labelled form row. Side by side (a 112 px label column aligned to its
// trailing edge, the control stretched beside it) while that fits the width
// it is given, otherwise stacked (the label above the control at its natural
// width). The label is left to the control's own accessible name; a hint,
// when given, is the row's tooltip and the control's accessible description.

#include <QWidget>

#include <optional>

class QLabel;

namespace varek::ui {

class FormField : public QWidget {
    Q_OBJECT

public:
    static constexpr int labelWidth = 112;
    static constexpr int spacing = 12;

    // Takes ownership of `content`.
    FormField(const QString& label, std::optional<QString> hint, QWidget* content, QWidget* parent = nullptr);

    bool isSideBySide() const { return sideBySide_; }
    QWidget* content() const { return content_; }
    QLabel* label() const { return label_; }
    const std::optional<QString>& hint() const { return hint_; }
    void setHint(std::optional<QString> hint);
    // The narrowest width that still shows the label beside the control.
    int sideBySideWidth() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int contentHeight(int width) const;
    void place();

    QLabel* label_;
    QWidget* content_;
    std::optional<QString> hint_;
    bool sideBySide_ = true;
};

} // namespace varek::ui
