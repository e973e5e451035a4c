/*
 * Makes a name fit for Windows by adding '_' where needed: devicePart() cuts out what is compared
 * with the device names, and withoutDeviceName() inserts at the end of that part.
 */
#include "filenames.h"

#include <QStringList>

namespace FileNames {

namespace {
// The part of a name Windows compares with its device names: up to the first dot, blanks at the
// end dropped.
QString devicePart(const QString& name)
{
    const int dot = name.indexOf(QLatin1Char('.'));
    QString stem = dot < 0 ? name : name.left(dot);
    while (!stem.isEmpty() && stem.back() == QLatin1Char(' '))
        stem.chop(1);
    return stem;
}
} // namespace

bool isDeviceName(const QString& name)
{
    static const QStringList plain{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                   QStringLiteral("NUL")};
    static const QString numbered = QStringLiteral("0123456789\u00B9\u00B2\u00B3");
    const QString stem = devicePart(name).toUpper();
    if (plain.contains(stem))
        return true;
    // The length test comes first so that at(3) exists; "COM10" has five characters and is no
    // device name.
    return stem.size() == 4 &&
           (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))) &&
           numbered.contains(stem.at(3));
}

bool hasUnsafeEnd(const QString& name)
{
    return !name.isEmpty() && (name.back() == QLatin1Char('.') || name.back().isSpace());
}

QString withoutDeviceName(const QString& name)
{
    QString safe = name;
    if (isDeviceName(safe))
        safe.insert(devicePart(safe).size(), QLatin1Char('_'));
    // Tested after the insertion, which can leave a bad end: "CON." becomes "CON_.", then
    // "CON_._".
    if (hasUnsafeEnd(safe))
        safe += QLatin1Char('_');
    return safe;
}

} // namespace FileNames
