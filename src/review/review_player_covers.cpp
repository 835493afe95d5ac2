// The review page's covers: a picture file the user picks.
#include "review/review_player.h"

#include "core/i18n.h"
#include "render/stickers.h"
#include "ui/dialog_seam.h"
#include "ui/toast.h"

namespace veilmark::review {

// ---- Cover pictures -------------------------------------------------------------------------------

std::optional<CoverKey> ReviewPlayer::choose_cover_file()
{
    const QString path = dialogs::open_file(this, _("Choose a cover image"), QString(),
                                            _("Images (*.png *.webp *.jpg *.jpeg *.bmp)"));
    // Cancelling the dialog is no error, so it returns nothing and shows no message.
    if (path.isEmpty()) return std::nullopt;
    // The picture is loaded once here as a test, so an unreadable file is turned down before it
    // can become a cover.
    if (stickers::load(path).empty()) {
        show_toast(this, _("Could not read that image"), _("The file could not be opened as an image."),
                   ToastLevel::Warning);
        return std::nullopt;
    }
    // Missing transparency is only pointed out; the picture is still accepted.
    if (!stickers::has_alpha(path))
        show_toast(this, _("That image has no transparency"),
                   _("It will be drawn as a rectangle. A PNG with a transparent background follows the shape of "
                     "what it covers."));
    // The path itself serves as the cover's key.
    return path;
}

} // namespace veilmark::review
