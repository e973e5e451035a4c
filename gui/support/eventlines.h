#pragma once

#include <QColor>
#include <QString>
#include <QTextEdit>

// Appends a line in red to one of the window's event or status boxes.
inline void appendRedLine(QTextEdit* box, const QString& line)
{
    box->setTextColor(Qt::red);
    box->append(line);
}
