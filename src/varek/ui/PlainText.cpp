#include "varek/ui/PlainText.h"

#include <QTextDocument>

namespace varek::ui {

QString plainToolTip(const QString& text) {
    if (text.isEmpty()) return text;
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

QString literalTitle(QString text) { return text.replace(QLatin1Char('&'), QLatin1String("&&")); }

} // namespace varek::ui
