/*
 * Writes the lines of a BMU status word, in one colour, into a text box handed in from outside,
 * while the widget itself starts hidden.
 */
#include "bmu_data.h"

#include <QColor>
#include <QTextEdit>

#include "core/status/statustexts.h"
#include "core/status/warningtexts.h"

BMU_Data::BMU_Data(QWidget* parent) : QWidget(parent)
{
    hide();
}

void BMU_Data::showBmuWarnings(quint16 word)
{
    if (!textEdit_BMU_Event)
        return;
    const WarningTexts::StatusLines status = WarningTexts::statusWordLines(word);
    // Emptied first, so lines of the previous word do not remain.
    textEdit_BMU_Event->clear();
    // The colour applies to the text appended after it.
    textEdit_BMU_Event->setTextColor(
        QColor(status.normal ? StatusTexts::NormalColor : StatusTexts::WarningColor));
    for (const QString& line : status.lines)
        textEdit_BMU_Event->append(line);
}
