/*
 * Turns a path into a file URL and hands it to QDesktopServices or, while recording, appends it to
 * a list that takeOpenedUrls() empties, and reports success.
 */
#include "desktop.h"

#include <QDesktopServices>

namespace {
bool g_recording = false;
QList<QUrl> g_opened;
} // namespace

QUrl Desktop::fileUrl(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

bool Desktop::openFile(const QString& path)
{
    const QUrl url = fileUrl(path);
    if (g_recording) {
        g_opened.append(url);
        return true;
    }
    return QDesktopServices::openUrl(url);
}

void Desktop::setRecording(bool recording)
{
    g_recording = recording;
    g_opened.clear();
}

QList<QUrl> Desktop::takeOpenedUrls()
{
    QList<QUrl> urls;
    urls.swap(g_opened);
    return urls;
}
