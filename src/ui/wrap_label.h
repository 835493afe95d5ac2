#pragma once

#include <QLabel>

namespace veilmark {

// A word-wrapped label whose minimum height is what its text needs at its current width, so a
// narrow window grows instead of letting the widgets below overlap it. A plain-text word wider
// than the label is broken where the line ends rather than cut at the label's edge.
class WrapLabel : public QLabel
{
    Q_OBJECT
public:
    explicit WrapLabel(const QString& text = QString(), QWidget* parent = nullptr);
    // Hides QLabel::setText (not virtual): sets the text and refits the height.
    void setText(const QString& text);
    // Hides QLabel::text: the text as set, without the break points added for long words.
    QString text() const { return text_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();

    QString text_;
};

} // namespace veilmark
