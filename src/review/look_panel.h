#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

#include "model/review_state.h"
#include "review/review_preferences.h"
#include "review/review_settings.h"

class QComboBox;
class QLabel;
class QSlider;

// The review page's Blur settings tab: the intensity slider, one margin slider per cover type
// and the default picture of the faces set to Emoji. It owns those controls and writes each
// change to the remembered look; the review's session holds the file's look, which the page
// shows.
namespace veilmark::review {

class LookPanel : public QWidget
{
    Q_OBJECT
public:
    // What the tab needs of the page it sits on.
    struct Host
    {
        std::function<void(int strength)> set_strength;                  // the file's intensity
        std::function<void(const QString& shape, double margin)> set_margin; // the file's margin of a cover type
        std::function<CoverKey()> cover;                                 // the video's default picture
        std::function<void(const CoverKey&)> set_cover;                  // a new one; rows and canvas follow
        std::function<std::optional<CoverKey>()> choose_cover_file;      // none when cancelled or unreadable
    };

    LookPanel(ReviewPreferences& preferences, int strength, const ShapeMargins& margins, Host host, QWidget* parent);

    // Shows `key` in the default-picture list, adding an entry for a picture file. A key the list
    // cannot show leaves it on its first picture; returns the key shown.
    CoverKey select_cover(const CoverKey& key);

    QSlider* blur_slider = nullptr;
    QLabel* blur_strength_label = nullptr;
    std::map<QString, QSlider*> margin_sliders;
    QComboBox* cover_combo = nullptr;

private:
    void on_strength_changed(int value);
    void on_margin_changed(const QString& shape, int value);
    void on_cover_changed(int index);

    ReviewPreferences& preferences_;
    Host host_;
    std::map<QString, QLabel*> margin_labels_;
    std::map<QString, QLabel*> margin_names_;
};

} // namespace veilmark::review
