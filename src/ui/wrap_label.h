#pragma once

#include <QLabel>
#include <QStringList>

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
    // Keeps the height the tallest of `texts` needs at the label's width, whichever text it
    // shows, so that a label whose text changes keeps its size and the widgets around it stay put.
    void keep_room_for(const QStringList& texts);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();
    // Whether the label lays `text` out as rich text.
    bool is_rich(const QString& text) const;
    // The height `text` takes at `room` pixels wide.
    int text_height(const QString& text, int room) const;

    QString text_;
    QStringList kept_;
};

} // namespace veilmark
