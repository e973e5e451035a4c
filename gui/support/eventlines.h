#pragma once

#include <QString>
#include <QTextEdit>

#include "gui/support/styles.h"

// Appends a line in red to one of the window's event or status boxes.
inline void appendRedLine(QTextEdit* box, const QString& line)
{
    box->setTextColor(Styles::FailureLine);
    box->append(line);
}
