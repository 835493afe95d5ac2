#include "ui/trim_dialog.h"

#include <algorithm>

#include "core/i18n.h"
#include "core/pymath.h"

namespace veilmark {

QString fmt_clock(double seconds)
{
    // NaN counts as 0 too; the comparison is written so that it fails for NaN.
    if (!(seconds > 0)) seconds = 0;
    // Far beyond any video; keeps the integer conversion defined.
    seconds = std::min(seconds, 1e12);
    const long long tenths = pymath::round_int(seconds * 10);
    const long long whole = tenths / 10;
    const long long tenth = tenths % 10;
    const long long hours = whole / 3600;
    const long long minutes = (whole % 3600) / 60;
    const long long secs = whole % 60;
    if (hours != 0)
        return QStringLiteral("%1:%2:%3.%4")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(secs, 2, 10, QLatin1Char('0'))
            .arg(tenth);
    return QStringLiteral("%1:%2.%3").arg(minutes).arg(secs, 2, 10, QLatin1Char('0')).arg(tenth);
}

QString describe_trim(const TrimSpan& trim)
{
    return fmt_clock(trim.start) + QStringLiteral("\u2013") + (trim.end ? fmt_clock(*trim.end) : _("end"));
}

} // namespace veilmark
