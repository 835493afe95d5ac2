#pragma once

#include <QPushButton>
#include <QWidget>
#include <vector>

namespace veilmark {

// A row of push buttons in a column of fixed width. They share the row while each one's text
// fits; when they do not, they stand one under another across the whole width, so that a
// language with longer words never cuts their texts.
class ButtonRow : public QWidget
{
public:
    explicit ButtonRow(int spacing, QWidget* parent = nullptr);
    void add(QPushButton* button);
    // True while the buttons share one line at the row's present width.
    bool in_one_line() const { return fits(width()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool fits(int width) const;
    int line_height() const;
    void place();

    std::vector<QPushButton*> buttons_;
    int spacing_;
};

// A push button whose text is broken into lines at its spaces when the button is too narrow for
// it on one line; the button grows taller instead of cutting its text.
class WrapButton : public QPushButton
{
public:
    explicit WrapButton(const QString& text, QWidget* parent = nullptr);
    // The text as given, on one line.
    QString whole_text() const { return text_; }

    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The button's size for a text, as QPushButton works it out for its own.
    QSize size_for(const QString& text) const;
    QString lines_for(int width) const;

    QString text_;
};

} // namespace veilmark
