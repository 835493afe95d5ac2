// Leaving the review page: confirming the file, closing the page.
#include "review/review_player.h"

namespace veilmark::review {

void ReviewPlayer::on_continue() {}

} // namespace veilmark::review
