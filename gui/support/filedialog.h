#pragma once

#include <QString>

class QWidget;

// The save dialog of the window. Tests set the answer of the next dialog beforehand, so that no
// dialog is shown, and read back what it was asked with.
class FileDialog
{
public:
    static QString getSaveFileName(QWidget* parent, const QString& caption, const QString& proposedPath,
                                   const QString& filter);
    // The open dialog; the same test hook answers it.
    static QString getOpenFileName(QWidget* parent, const QString& caption, const QString& folder,
                                   const QString& filter);

    // Test hook: the next dialog is not shown and returns `fileName` (empty: as if cancelled).
    static void setNextFileName(const QString& fileName);
    // Test hook: dialogs are shown again.
    static void clearNextFileName();

    // What the last dialog was asked with (shown or answered by the hook).
    struct Request
    {
        QString caption;
        QString proposedPath;
        QString filter;
    };
    static Request lastRequest();
};
