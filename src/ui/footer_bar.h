#pragma once

#include <QString>
#include <QWidget>

class QMenu;
class QPushButton;

namespace veilmark {

// The strip along the bottom of the main window: About, the interface language with its menu,
// and a Help button that is built hidden. A language picked in the menu is only announced
// (languageChosen); the button shows it as pending until the next start.
class FooterBar : public QWidget
{
    Q_OBJECT
public:
    explicit FooterBar(QWidget* parent = nullptr);

    // The stored choice (a code, i18n::SYSTEM, or empty for SYSTEM) and the language the
    // automatic choice resolves to here; sets the language button's text, colour and tooltip.
    void set_language_state(const QString& stored, const QString& system_language);
    // A new, filled menu, not shown (the footer is its parent).
    QMenu* language_menu();

    QPushButton* about_btn;
    QPushButton* language_btn;
    QPushButton* help_btn;

Q_SIGNALS:
    void languageChosen(const QString& code);

private:
    void show_language_menu();
    QString stored_language_;
    QString system_language_;
};

} // namespace veilmark
