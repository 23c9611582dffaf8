#pragma once
// A short status message in a tinted box: an information, a warning or an
// error. The text is the caller's, shown as the plain text it is, wrapped
// with the icon kept at the top.

#include <QWidget>

#include <optional>
#include <string_view>

class QLabel;

namespace varek::ui {

class InlineStatusCallout : public QWidget {
    Q_OBJECT

public:
    enum class Tone { info, warning, error };

    // The tint behind the text is this share of the tone's colour.
    static constexpr double backgroundOpacity = 0.12;

    explicit InlineStatusCallout(Tone tone = Tone::info, const QString& text = {}, QWidget* parent = nullptr);

    Tone tone() const { return tone_; }
    void setTone(Tone tone);
    QString text() const;
    void setText(const QString& text);
    // Another symbol than the tone's own (a hint that links somewhere);
    // none: the tone's.
    void setSymbol(std::optional<std::string_view> symbol);

    static std::string_view symbolName(Tone tone);
    QColor toneColour() const;
    QColor backgroundColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshIcon();

    Tone tone_;
    std::optional<std::string_view> symbol_;
    QLabel* icon_;
    QLabel* text_;
};

} // namespace varek::ui
