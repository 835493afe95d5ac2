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
// change to the remembered look and to the review's session, which holds the file's look.
namespace veilmark::review {

class ReviewSession;

class LookPanel : public QWidget
{
    Q_OBJECT
public:
    // What the tab needs of the page it sits on.
    struct Host
    {
        std::function<std::optional<CoverKey>()> choose_cover_file; // none when cancelled or unreadable
    };

    // Starts from the session's intensity and margins.
    LookPanel(ReviewPreferences& preferences, ReviewSession& session, Host host, QWidget* parent);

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
    ReviewSession& session_;
    Host host_;
    std::map<QString, QLabel*> margin_labels_;
    std::map<QString, QLabel*> margin_names_;
};

} // namespace veilmark::review
