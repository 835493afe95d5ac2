#pragma once

#include <QLabel>

namespace veilmark {

// A word-wrapped label whose minimum height is what its text needs at its current width, so a
// narrow window grows instead of letting the widgets below overlap it.
class WrapLabel : public QLabel
{
    Q_OBJECT
public:
    explicit WrapLabel(const QString& text = QString(), QWidget* parent = nullptr);
    // Hides QLabel::setText (not virtual): sets the text and refits the height.
    void setText(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit_height();
};

} // namespace veilmark
