#include "varek/ui/FormField.h"

#include "varek/ui/FormStyle.h"
#include "varek/ui/PlainText.h"

#include <QEvent>
#include <QLabel>

#include <algorithm>

namespace varek::ui {

namespace {

// Space above the label beside a control, so that the two texts line up.
constexpr int labelTopInset = 4;
constexpr int stackedSpacing = 4;

} // namespace

FormField::FormField(const QString& label, std::optional<QString> hint, QWidget* content, QWidget* parent)
    : QWidget(parent), label_(plainLabel(label, TextStyle::subheadline, false, LabelRole::decorative)),
      content_(content) {
    useSecondaryText(*label_);
    label_->setParent(this);
    label_->setBuddy(content_);
    content_->setParent(this);
    setHint(std::move(hint));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    place();
}

void FormField::setHint(std::optional<QString> hint) {
    // The control keeps a description of its own; only the row's is replaced.
    const bool contentTakesHint =
        content_->accessibleDescription().isEmpty() || (hint_ && content_->accessibleDescription() == *hint_);
    hint_ = std::move(hint);
    // Children without a tooltip of their own show the row's.
    setToolTip(hint_ ? plainToolTip(*hint_) : QString());
    setAccessibleDescription(hint_.value_or(QString()));
    if (contentTakesHint) content_->setAccessibleDescription(hint_.value_or(QString()));
}

int FormField::sideBySideWidth() const { return labelWidth + spacing + content_->sizeHint().width(); }

int FormField::contentHeight(int width) const {
    if (content_->hasHeightForWidth()) return content_->heightForWidth(width);
    return content_->sizeHint().height();
}

QSize FormField::sizeHint() const {
    const int width = sideBySideWidth();
    return {width, heightForWidth(width)};
}

QSize FormField::minimumSizeHint() const {
    const int width = std::max(label_->minimumSizeHint().width(), content_->minimumSizeHint().width());
    return {width, heightForWidth(width)};
}

int FormField::heightForWidth(int width) const {
    if (width >= sideBySideWidth()) {
        return std::max(labelTopInset + label_->sizeHint().height(), contentHeight(width - labelWidth - spacing));
    }
    return label_->sizeHint().height() + stackedSpacing + contentHeight(width);
}

bool FormField::event(QEvent* event) {
    // A control that changed its size hint (a longer title, a shown child)
    // asks its parent to lay it out again.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

void FormField::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void FormField::place() {
    const int width = this->width();
    sideBySide_ = width >= sideBySideWidth();
    const int labelHeight = label_->sizeHint().height();
    if (sideBySide_) {
        label_->setAlignment(Qt::AlignRight | Qt::AlignTop);
        label_->setGeometry(0, labelTopInset, labelWidth, labelHeight);
        const int contentWidth = width - labelWidth - spacing;
        content_->setGeometry(labelWidth + spacing, 0, contentWidth, contentHeight(contentWidth));
    } else {
        label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label_->setGeometry(0, 0, std::max(width, label_->sizeHint().width()), labelHeight);
        const int contentWidth =
            std::min(width, std::max(content_->sizeHint().width(), content_->minimumSizeHint().width()));
        content_->setGeometry(0, labelHeight + stackedSpacing, contentWidth, contentHeight(contentWidth));
    }
}

} // namespace varek::ui
