#pragma once

#include <QPushButton>
#include <QWidget>
#include <vector>

namespace veilmark {

// A row of push buttons that never cuts their texts when it is too narrow for them all. With
// `stack`, they share the row while each one's text fits and otherwise stand one under another
// across the whole width (a few choices in a column). With `wrap`, each keeps its own width and
// the ones that do not fit go on to a next line (a bar of commands).
class ButtonRow : public QWidget
{
public:
    enum class Overflow { stack, wrap };

    explicit ButtonRow(int spacing, Overflow overflow = Overflow::stack, QWidget* parent = nullptr);
    void add(QPushButton* button);
    const std::vector<QPushButton*>& buttons() const { return buttons_; }
    // The lines the buttons take at the row's present width.
    int line_count() const { return lines_at(width()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // A button's width on its own: its fixed width when it has one, else what its text needs.
    static int wanted(const QPushButton* button);
    bool fits(int width) const;
    int lines_at(int width) const;
    int line_height() const;
    void place();
    void place_wrapped();

    std::vector<QPushButton*> buttons_;
    int spacing_;
    Overflow overflow_;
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
