#pragma once

#include <QLabel>

#include "ui/theme.h"

namespace veilmark {

// A small rounded status pill: white text on the level's badge colour, 22 px high.
class Badge : public QLabel
{
    Q_OBJECT
public:
    explicit Badge(const QString& text = QString(), StatusLevel level = StatusLevel::Info, QWidget* parent = nullptr);
    // Recolours the badge for the level in the colour scheme in force now.
    void set_level(StatusLevel level);
};

} // namespace veilmark
