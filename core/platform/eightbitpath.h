#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QTemporaryFile;
class QTextCodec;

// A name under which a C library that opens files through fopen() with an 8-bit name can open a
// file. Linux takes names in the local 8-bit encoding, UTF-8. Windows takes them in the ANSI code
// page, which cannot hold every name: then the library gets a copy of the file in the temporary
// folder, under a short ASCII name, removed with this object.
class EightBitPath
{
public:
    // `codec`: the encoding the library's fopen() takes (QTextCodec::codecForLocale(): UTF-8 on Linux,
    // the ANSI code page on Windows). `data`: the file's bytes, written to the copy when one is needed.
    EightBitPath(const QString& path, const QByteArray& data, QTextCodec* codec);
    ~EightBitPath();
    EightBitPath(const EightBitPath&) = delete;
    EightBitPath& operator=(const EightBitPath&) = delete;

    // Empty when no name could be made (error() says why).
    QByteArray name() const { return m_name; }
    bool isCopy() const { return m_copy != nullptr; }
    QString error() const { return m_error; }

    // Whether `path` comes back unchanged from `codec`.
    static bool fits(const QString& path, QTextCodec* codec);

private:
    QByteArray m_name;
    std::unique_ptr<QTemporaryFile> m_copy;
    QString m_error;
};
