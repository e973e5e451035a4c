#pragma once

#include <QString>
#include <QStringList>

// Comma-separated values as RFC 4180 has them: a field holding a comma, a double quote, a carriage
// return or a line feed is put in double quotes, with its own double quotes doubled. Text is UTF-8,
// without a byte order mark. `veyra-cli` ends records in CR LF, the recording file in LF.
namespace Csv {
QString field(const QString& text);
// One record without its line ending.
QString record(const QStringList& fields);
inline const char* const LineEnd = "\r\n";
} // namespace Csv
