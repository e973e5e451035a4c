#pragma once

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QWidget>

// Small helpers shared by the tests that drive the real window by object name.

// The child widget of that name and type; a missing one ends the test program at once.
template <class T> T* widget(QWidget* window, const QString& name)
{
    T* found = window->findChild<T*>(name);
    if (!found)
        qFatal("no widget %s", qPrintable(name));
    return found;
}

inline QString text(QWidget* window, const QString& label)
{
    return widget<QLabel>(window, label)->text();
}

// The whole file, or nothing when it cannot be read.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The texts of one table row, an empty text for a cell without an item.
inline QStringList rowTexts(const QTableWidget* table, int row)
{
    QStringList texts;
    for (int column = 0; column < table->columnCount(); ++column)
        texts << (table->item(row, column) ? table->item(row, column)->text() : QString());
    return texts;
}

// Refresh, BMS read, history read and Setup are all enabled: no exchange holds the buttons.
inline bool buttonsUsable(QWidget* window)
{
    for (const char* name : {"Btn_Refresh", "Btn_BMSInfo_Read", "Btn_HistoryInfo", "BtnSetup"}) {
        if (!widget<QPushButton>(window, QLatin1String(name))->isEnabled())
            return false;
    }
    return true;
}
