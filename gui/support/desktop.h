#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// The desktop's file opening service: opens a file with the application registered for it.
class Desktop
{
public:
    static bool openFile(const QString& path);

    // The URL under which a file is handed to the desktop.
    static QUrl fileUrl(const QString& path);

    // Test hook: while recording, files are not opened; their URLs are kept instead.
    static void setRecording(bool recording);
    static QList<QUrl> takeOpenedUrls();
};
