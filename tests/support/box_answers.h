#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>

class QDialog;

// Scripted answers to the message boxes of the dialog seam, and what a box showed.
namespace veilmark::test {

// What a message box showed when it was asked.
struct ShownBox
{
    QString title, text, informative;
    QStringList buttons;
    QString default_button;
};
ShownBox shown_box(const QMessageBox& box);

// A dialog hook for a DialogScript: each message box goes to `answer`, which names the button to
// press by its text (an empty text turns the box down); any other dialog is turned down.
std::function<int(QDialog&)> pressing(std::function<QString(QMessageBox&)> answer);
// The same with the standard button to press (NoButton turns the box down).
std::function<int(QDialog&)> pressing_standard(std::function<QMessageBox::StandardButton(QMessageBox&)> answer);

} // namespace veilmark::test
