// The review page's covers: a picture file the user picks, and the smoothing of the boxes that
// wear a picture.
#include "review/review_player.h"
#include "review/review_session.h"

#include "core/i18n.h"
#include "detection/box_smoothing.h"
#include "render/stickers.h"
#include "ui/dialog_seam.h"
#include "ui/toast.h"

namespace veilmark::review {

// Only the faces that wear a picture, and only when that or their boxes change: never per frame.
// The preview worker composes from its own copy of the entries, so these writes race with nothing.
void ReviewPlayer::resmooth()
{
    std::vector<int> ids;
    for (const auto& [id, s] : session_->decisions())
        if (s.enabled && s.shape == QLatin1String("sticker")) ids.push_back(id);
    if (ids.empty()) return;
    tracking::smooth_boxes(analysis->frames, ids);
}



// ---- Cover pictures -------------------------------------------------------------------------------

std::optional<CoverKey> ReviewPlayer::choose_cover_file()
{
    const QString path = dialogs::open_file(this, _("Choose a cover image"), QString(),
                                            _("Images (*.png *.webp *.jpg *.jpeg *.bmp)"));
    if (path.isEmpty()) return std::nullopt;
    if (stickers::load(path).empty()) {
        show_toast(this, _("Could not read that image"), _("The file could not be opened as an image."),
                   ToastLevel::Warning);
        return std::nullopt;
    }
    if (!stickers::has_alpha(path))
        show_toast(this, _("That image has no transparency"),
                   _("It will be drawn as a rectangle. A PNG with a transparent background follows the shape of "
                     "what it covers."));
    return path;
}

} // namespace veilmark::review
