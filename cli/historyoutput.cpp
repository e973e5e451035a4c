#include "historyoutput.h"

#include <QFileInfo>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>

#include "cli/csvwriter.h"
#include "core/history/tablecolumns.h"
#include "core/history/tableexport.h"

namespace {
const char* const SeparatorBlanks = "  ";
constexpr int ChunkBytes = 64 * 1024;

// JSON keys of the columns, in the order of their TableColumns lists.
struct ColumnKey
{
    const char* key;
    JsonValue value;
    const char* unit;
};
const ColumnKey HistoryKeys[] = {
    {"date_time", JsonValue::Text, ""},
    {"code", JsonValue::Number, ""},
    {"description", JsonValue::Text, ""},
    {"log_data", JsonValue::Text, ""},
};
const ColumnKey BmuTranslationKeys[] = {
    {"date_time", JsonValue::Text, ""},
    {"code", JsonValue::Number, ""},
    {"description", JsonValue::Text, ""},
    {"details", JsonValue::Text, ""},
};
const ColumnKey BmsTranslationKeys[] = {
    {"date_time", JsonValue::Text, ""},
    {"code", JsonValue::Number, ""},
    {"description", JsonValue::Text, ""},
    {"warning_1", JsonValue::Text, ""},
    {"warning_2", JsonValue::Text, ""},
    {"warning_3", JsonValue::Text, ""},
    {"fault", JsonValue::Text, ""},
    {"switch_status", JsonValue::Text, ""},
    {"soc_percent", JsonValue::Number, "%"},
    {"soh_percent", JsonValue::Number, "%"},
    {"battery_voltage_v", JsonValue::Number, ""},
    {"output_voltage_v", JsonValue::Number, ""},
    {"current_a", JsonValue::Number, ""},
    {"cell_max_voltage_mv", JsonValue::Number, ""},
    {"cell_min_voltage_mv", JsonValue::Number, ""},
    {"cell_max_temperature_c", JsonValue::Number, ""},
    {"cell_min_temperature_c", JsonValue::Number, ""},
    {"remarks", JsonValue::Text, ""},
};

template <size_t N> QList<ResultColumn> columnsOf(const QStringList& headers, const ColumnKey (&keys)[N])
{
    Q_ASSERT(headers.size() == int(N));
    QList<ResultColumn> columns;
    for (int i = 0; i < headers.size() && i < int(N); ++i)
        columns.append(
            {headers.at(i), QLatin1String(keys[i].key), keys[i].value, QString::fromUtf8(keys[i].unit)});
    return columns;
}

QJsonValue jsonValue(const ResultColumn& column, const QString& text)
{
    if (column.value == JsonValue::Text)
        return text;
    if (text.isEmpty())
        return QJsonValue::Null;
    static const QRegularExpression plainNumber(QStringLiteral("^-?[0-9]+(\\.[0-9]+)?$"));
    QString number = text.trimmed();
    if (!column.unit.isEmpty() && number.endsWith(column.unit))
        number.chop(column.unit.size());
    if (!plainNumber.match(number).hasMatch())
        return text;
    bool ok = false;
    const double value = number.toDouble(&ok);
    return ok ? QJsonValue(value) : QJsonValue(text);
}

TableContent tableContent(const ResultTable& table)
{
    return {table.headers(), table.rows};
}
} // namespace

TableFileFormat tableFileFormat(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("tsv"))
        return TableFileFormat::Tsv;
    if (suffix == QLatin1String("csv"))
        return TableFileFormat::Csv;
    return TableFileFormat::None;
}

QStringList ResultTable::headers() const
{
    QStringList headers;
    for (const ResultColumn& column : columns)
        headers.append(column.header);
    return headers;
}

ResultTable historyTable(const QList<HistoryRow>& rows)
{
    ResultTable table;
    table.columns = columnsOf(TableColumns::History, HistoryKeys);
    table.rows.reserve(rows.size());
    for (const HistoryRow& row : rows)
        table.rows.append(row.fields());
    return table;
}

QList<ResultColumn> bmuTranslationColumns()
{
    return columnsOf(TableColumns::BmuTranslation, BmuTranslationKeys);
}

QList<ResultColumn> bmsTranslationColumns()
{
    return columnsOf(TableColumns::BmsTranslation, BmsTranslationKeys);
}

QJsonObject tableDocument(QJsonObject head, const ResultTable& table)
{
    QJsonArray rows;
    for (const QStringList& row : table.rows) {
        QJsonObject object;
        for (int column = 0; column < table.columns.size(); ++column)
            object.insert(table.columns.at(column).key,
                          jsonValue(table.columns.at(column), row.value(column)));
        rows.append(object);
    }
    head.insert(QStringLiteral("rows"), rows);
    return head;
}

QJsonObject historyDocument(const QString& source, const QList<HistoryRow>& rows)
{
    return tableDocument({{QStringLiteral("source"), source}}, historyTable(rows));
}

bool TableWriter::openForWriting(QIODevice* device, bool text)
{
    if (!device) {
        m_error = QStringLiteral("no device");
        return false;
    }
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Truncate;
    if (text)
        mode |= QIODevice::Text;
    if (!device->isOpen() && !device->open(mode)) {
        m_error = device->errorString();
        return false;
    }
    if (!device->isWritable()) {
        m_error = QStringLiteral("the device is not open for writing");
        return false;
    }
    return true;
}

bool TableWriter::writeBytes(QIODevice* device, const QByteArray& bytes)
{
    if (device->write(bytes) == bytes.size())
        return true;
    m_error = device->errorString();
    if (m_error.isEmpty() || m_error == QLatin1String("Unknown error"))
        m_error = QStringLiteral("the data could not be written");
    return false;
}

bool TableWriter::writeText(QIODevice* device, const ResultTable& table)
{
    m_error.clear();
    if (!openForWriting(device, true))
        return false;
    const int columns = table.columns.size();
    QVector<int> widths(columns);
    for (int column = 0; column < columns; ++column) {
        widths[column] = table.columns.at(column).header.size();
        for (const QStringList& row : table.rows)
            widths[column] = std::max(widths[column], int(row.value(column).size()));
    }
    auto line = [&](auto cell) {
        QString text;
        for (int column = 0; column < columns; ++column) {
            const QString value = cell(column);
            text += column + 1 < columns
                        ? value.leftJustified(widths[column]) + QLatin1String(SeparatorBlanks)
                        : value;
        }
        // A last column that is empty leaves blanks behind.
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        return text.toUtf8() + '\n';
    };
    if (!writeBytes(device, line([&](int column) { return table.columns.at(column).header; })))
        return false;
    if (!writeBytes(device, line([&](int column) { return QString(widths[column], QLatin1Char('-')); })))
        return false;
    for (const QStringList& row : table.rows) {
        if (!writeBytes(device, line([&](int column) { return row.value(column); })))
            return false;
    }
    return true;
}

bool TableWriter::writeJson(QIODevice* device, const QJsonObject& document)
{
    m_error.clear();
    if (!openForWriting(device, false))
        return false;
    return writeBytes(device, QJsonDocument(document).toJson(QJsonDocument::Indented));
}

bool TableWriter::writeCsv(QIODevice* device, const ResultTable& table)
{
    m_error.clear();
    if (!openForWriting(device, false))
        return false;
    // In pieces of about ChunkBytes: not flushed row by row as CsvWriter does for `watch`.
    QByteArray bytes = Csv::record(table.headers()).toUtf8() + Csv::LineEnd;
    for (const QStringList& row : table.rows) {
        QStringList fields = row.mid(0, table.columns.size());
        while (fields.size() < table.columns.size())
            fields.append(QString());
        bytes += Csv::record(fields).toUtf8() + Csv::LineEnd;
        if (bytes.size() >= ChunkBytes) {
            if (!writeBytes(device, bytes))
                return false;
            bytes.clear();
        }
    }
    return writeBytes(device, bytes);
}

bool TableWriter::writeTsv(QIODevice* device, const ResultTable& table)
{
    m_error.clear();
    // Opened as TableExporter opens a file: in text mode.
    if (!openForWriting(device, true))
        return false;
    TableExporter exporter;
    if (!exporter.write(device, tableContent(table))) {
        m_error = exporter.errorString();
        return false;
    }
    m_note = exporter.replacementNote();
    return true;
}

bool TableWriter::writeFile(const QString& path, const ResultTable& table)
{
    m_error.clear();
    m_note.clear();
    const TableFileFormat format = tableFileFormat(path);
    if (format == TableFileFormat::None) {
        m_error = QStringLiteral("the file name must end in .tsv or .csv");
        return false;
    }
    QSaveFile file(path);
    const bool tsv = format == TableFileFormat::Tsv;
    if (!file.open(tsv ? QIODevice::WriteOnly | QIODevice::Text : QIODevice::WriteOnly)) {
        m_error = file.errorString();
        return false;
    }
    if (!(tsv ? writeTsv(&file, table) : writeCsv(&file, table)))
        return false;
    if (!file.commit()) {
        m_error = file.errorString();
        return false;
    }
    return true;
}
