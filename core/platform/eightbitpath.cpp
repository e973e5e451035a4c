/*
 * Finds an 8-bit name for a file, copying the file when its own name does not fit: the constructor
 * leaves either the name or an error, and m_copy keeps the copy alive.
 */
#include "eightbitpath.h"

#include <QDir>
#include <QTemporaryFile>
#include <QTextCodec>

bool EightBitPath::fits(const QString& path, QTextCodec* codec)
{
    // A character the codec cannot hold comes back changed, so the comparison fails.
    return codec->toUnicode(codec->fromUnicode(path)) == path;
}

EightBitPath::EightBitPath(const QString& path, const QByteArray& data, QTextCodec* codec)
{
    const QString native = QDir::toNativeSeparators(path);
    if (fits(native, codec)) {
        m_name = codec->fromUnicode(native);
        return;
    }
    auto copy = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/veyra-XXXXXX.tmp"));
    if (!copy->open()) {
        m_error = QStringLiteral("cannot copy it to the temporary folder: %1").arg(copy->errorString());
        return;
    }
    const QString copyName = QDir::toNativeSeparators(copy->fileName());
    if (!fits(copyName, codec)) {
        m_error = QStringLiteral("neither its name nor the temporary folder %1 fits the system's code page")
                      .arg(QDir::toNativeSeparators(QDir::tempPath()));
        return;
    }
    // Without flush() an error on buffered bytes would pass unseen.
    if (copy->write(data) != data.size() || !copy->flush()) {
        m_error = QStringLiteral("cannot copy it to the temporary folder: %1").arg(copy->errorString());
        return;
    }
    // Closed but kept until this object goes: the library opens it by name.
    copy->close();
    m_name = codec->fromUnicode(copyName);
    // Until here the local pointer owns the copy, so a failed return removes it.
    m_copy = std::move(copy);
}

EightBitPath::~EightBitPath() = default;
