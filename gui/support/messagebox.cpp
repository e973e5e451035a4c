/*
 * Funnels the three kinds of message box into show(), which either runs a real modal QMessageBox
 * or, while an automatic answer is set, records the text and returns that answer at once. The
 * answer and the recorded texts are shared by the whole program, so they carry over from one
 * caller to the next until they are reset.
 */
#include "messagebox.h"

namespace {
QMessageBox::StandardButton g_autoAnswer = QMessageBox::NoButton;
QStringList g_shownTexts;
} // namespace

QMessageBox::StandardButton MessageBox::information(QWidget* parent, const QString& title,
                                                    const QString& text, QMessageBox::StandardButtons buttons,
                                                    QMessageBox::StandardButton defaultButton)
{
    return show(QMessageBox::Information, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton MessageBox::warning(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton)
{
    return show(QMessageBox::Warning, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton MessageBox::question(QWidget* parent, const QString& title, const QString& text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton)
{
    return show(QMessageBox::Question, parent, title, text, buttons, defaultButton);
}

void MessageBox::setAutoAnswer(QMessageBox::StandardButton answer)
{
    g_autoAnswer = answer;
    // Every call starts an empty record, also the one that turns the seam off with NoButton, so
    // the texts have to be read before that.
    g_shownTexts.clear();
}

QStringList MessageBox::shownTexts()
{
    return g_shownTexts;
}

QStringList MessageBox::takeShownTexts()
{
    QStringList texts;
    texts.swap(g_shownTexts);
    return texts;
}

QMessageBox::StandardButton MessageBox::show(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                             const QString& text, QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton defaultButton)
{
    // NoButton means that no answer is set. Any other value is returned as it is, without checking
    // that it is among `buttons`.
    if (g_autoAnswer != QMessageBox::NoButton) {
        g_shownTexts.append(text);
        return g_autoAnswer;
    }
    QMessageBox box(icon, title, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
