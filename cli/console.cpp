#include "console.h"

#include <QFile>

#include <cstdio>

namespace {
QIODevice* openStream(FILE* stream)
{
    auto* file = new QFile;
    file->open(stream, QIODevice::WriteOnly | QIODevice::Unbuffered);
    return file;
}
} // namespace

QIODevice* standardOutput()
{
    static QIODevice* const device = openStream(stdout);
    return device;
}

QIODevice* standardError()
{
    static QIODevice* const device = openStream(stderr);
    return device;
}

void writeMessage(QIODevice* device, const QString& message)
{
    if (device)
        device->write((QStringLiteral("veyra-cli: ") + message + QLatin1Char('\n')).toUtf8());
}

void printError(const QString& message)
{
    writeMessage(standardError(), message);
}
