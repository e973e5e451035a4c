#pragma once

#include <QFile>
#include <QLabel>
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
