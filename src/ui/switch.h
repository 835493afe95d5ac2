#pragma once

#include <QCheckBox>

class QVariantAnimation;

namespace veilmark {

// The on/off control: a check box drawn as a sliding pill with its label wrapped on the right.
// Everything written against a QCheckBox works with it; its minimum height follows the height
// its wrapped label needs.
class Switch : public QCheckBox
{
    Q_OBJECT
public:
    static constexpr int TRACK_W = 34;
    static constexpr int TRACK_H = 18;
    static constexpr int GAP = 10;

    explicit Switch(const QString& text = QString(), QWidget* parent = nullptr);

    // Hide QCheckBox's setters (not virtual): the knob follows the state, and the height the text.
    void setChecked(bool checked);
    void setText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override;

    // The knob's place, 0 (off) to 1 (on), and the animation that moves it (for tests).
    double knob_position() const { return pos_; }
    QVariantAnimation* knob_animation() const { return anim_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void on_anim(const QVariant& value);
    void animate(bool checked);
    int text_width(int width) const;
    QRect text_rect(int width) const;
    void fit_height();

    double pos_ = 0.0;
    QVariantAnimation* anim_;
};

} // namespace veilmark
