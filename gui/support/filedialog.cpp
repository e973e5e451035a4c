/*
 * Passes file questions to QFileDialog unless an answer was set beforehand. Both functions record
 * the request first, then use up the waiting answer or show the real dialog.
 */
#include "filedialog.h"

#include <QFileDialog>

#include <optional>

namespace {
// Optional, because an empty name is itself an answer (a cancelled dialog) and must differ from no
// answer waiting.
std::optional<QString> g_nextFileName;
FileDialog::Request g_lastRequest;
} // namespace

QString FileDialog::getSaveFileName(QWidget* parent, const QString& caption, const QString& proposedPath,
                                    const QString& filter)
{
    g_lastRequest = {caption, proposedPath, filter};
    if (g_nextFileName) {
        const QString answer = *g_nextFileName;
        // One answer serves one dialog; the next one is shown again unless another is set.
        g_nextFileName.reset();
        return answer;
    }
    return QFileDialog::getSaveFileName(parent, caption, proposedPath, filter);
}

QString FileDialog::getOpenFileName(QWidget* parent, const QString& caption, const QString& folder,
                                    const QString& filter)
{
    g_lastRequest = {caption, folder, filter};
    if (g_nextFileName) {
        const QString answer = *g_nextFileName;
        g_nextFileName.reset();
        return answer;
    }
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

void FileDialog::setNextFileName(const QString& fileName)
{
    g_nextFileName = fileName;
}

void FileDialog::clearNextFileName()
{
    g_nextFileName.reset();
}

FileDialog::Request FileDialog::lastRequest()
{
    return g_lastRequest;
}
