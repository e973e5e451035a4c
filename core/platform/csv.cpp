/*
 * Turns a list of texts into one comma-separated record, sending each through field() so that a
 * comma inside a text cannot pass for a separator.
 */
#include "csv.h"

namespace Csv {

QString field(const QString& text)
{
    static const QString quotedChars = QStringLiteral(",\"\r\n");
    bool quoted = false;
    for (const QChar c : text) {
        if (quotedChars.contains(c)) {
            quoted = true;
            break;
        }
    }
    if (!quoted)
        return text;
    QString escaped = text;
    // Doubled before the outer quotes go on: a"b becomes "a""b".
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString record(const QStringList& fields)
{
    QString line;
    for (int i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += QLatin1Char(',');
        line += field(fields.at(i));
    }
    return line;
}

} // namespace Csv
