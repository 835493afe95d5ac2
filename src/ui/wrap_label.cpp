/*
 * Fits a label's minimum height to its wrapped text. Setting the text, resizing and naming texts
 * to keep room for all end in fit(), which works from the text as set, so break points made for
 * one width don't pile up at the next. Plain text gets those break points before it is shown and
 * measured; rich text is only measured.
 */
#include "ui/wrap_label.h"

#include <QFontMetrics>
#include <QTextDocument>
#include <algorithm>
#include <cmath>

namespace veilmark {

namespace {

constexpr QChar ZERO_WIDTH_SPACE(0x200B);

// `text` with a break point between the characters of each word wider than `room`.
QString breakable(const QString& text, const QFontMetrics& metrics, int room)
{
    QString out;
    out.reserve(text.size());
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && !text[end].isSpace()) ++end;
        const QString word = text.mid(start, end - start);
        if (metrics.horizontalAdvance(word) > room) {
            for (qsizetype i = 0; i < word.size(); ++i) {
                out += word[i];
                // No break after a high surrogate: it would split one character's pair in two.
                if (i + 1 < word.size() && !word[i].isHighSurrogate()) out += ZERO_WIDTH_SPACE;
            }
        } else {
            out += word;
        }
        while (end < text.size() && text[end].isSpace()) out += text[end++];
        start = end;
    }
    return out;
}

} // namespace

WrapLabel::WrapLabel(const QString& text, QWidget* parent) : QLabel(text, parent), text_(text) { setWordWrap(true); }

void WrapLabel::setText(const QString& text)
{
    text_ = text;
    QLabel::setText(text);
    fit();
}

void WrapLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fit();
}

void WrapLabel::keep_room_for(const QStringList& texts)
{
    kept_ = texts;
    fit();
}

bool WrapLabel::is_rich(const QString& text) const
{
    return textFormat() == Qt::RichText || (textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
}

int WrapLabel::text_height(const QString& text, int room) const
{
    if (is_rich(text)) {
        // Laid out as the label lays out its rich text, so tags are not counted as characters.
        QTextDocument doc;
        doc.setDocumentMargin(0);
        doc.setDefaultFont(font());
        doc.setHtml(text);
        doc.setTextWidth(room);
        // Rounded up, since a lost fraction of a pixel could clip the last line.
        return int(std::ceil(doc.size().height()));
    }
    return fontMetrics()
        .boundingRect(QRect(0, 0, room, 1000000), Qt::TextWordWrap | static_cast<int>(alignment()),
                      breakable(text, fontMetrics(), room))
        .height();
}

void WrapLabel::fit()
{
    if (width() <= 0) return;
    const QMargins m = contentsMargins();
    const int extra_w = m.left() + m.right() + 2 * margin();
    const int extra_h = m.top() + m.bottom() + 2 * margin();
    // Margins wider than the label would make this negative: width 10 less 12 gives -2, so 1 is
    // used.
    const int room = std::max(1, width() - extra_w);
    if (!is_rich(text_)) {
        const QString shown = breakable(text_, fontMetrics(), room);
        // The base setter, because this class's own would store the break points in text_ and call
        // fit() again.
        if (shown != QLabel::text()) QLabel::setText(shown);
    }
    int height = text_height(text_, room);
    for (const QString& kept : kept_) height = std::max(height, text_height(kept, room));
    const int need = height + extra_h;
    // A new minimum can resize the label and lead back here; an unchanged height ends that round.
    if (need > 0 && need != minimumHeight()) setMinimumHeight(need);
}

} // namespace veilmark
