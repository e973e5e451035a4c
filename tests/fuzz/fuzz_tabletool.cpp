// The threshold table tool: a sheet given as text (one row a line, cells separated by tabs), converted
// for every battery type. A table file it accepts must carry exactly the table, its version bytes and
// its CRC, and read back through the parameter-table loader.

#include "fuzzinput.h"

#include "core/update/firmwareimage.h"
#include "core/update/parametertable.h"
#include "core/update/tabletool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::quiet();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QList<QStringList> rows;
    for (const QString& line : text.split(QLatin1Char('\n')))
        rows.append(line.split(QLatin1Char('\t')));

    for (const QStringList& row : rows) {
        for (const QString& cell : row) {
            const TableTool::CellValue value = TableTool::readCell(cell);
            if (value.reading != TableTool::CellValue::Value)
                FUZZ_CHECK(value.number && value.word == 0);
        }
    }
    TableTool::workingText(rows);

    for (const QString& type : {QStringLiteral("KRA"), QStringLiteral("PNC"), QStringLiteral("XYZ")}) {
        const TableTool::TableFile file = TableTool::makeTableFile(rows, type);
        if (!file.ok())
            continue;
        FUZZ_CHECK(file.table.size() == ParameterTable::TableBytes);
        FUZZ_CHECK(file.main >= 0 && file.main <= TableTool::MaxVersion);
        FUZZ_CHECK(file.sub >= 0 && file.sub <= TableTool::MaxVersion);
        FUZZ_CHECK(static_cast<quint8>(file.table.at(ParameterTable::MainVersionByte)) == file.main);
        FUZZ_CHECK(static_cast<quint8>(file.table.at(ParameterTable::SubVersionByte)) == file.sub);
        const ParameterTable::Content back = ParameterTable::decodeFile(file.content);
        FUZZ_CHECK(back.data == file.table);
        FUZZ_CHECK(back.crc == Firmware::nameCrcText(file.table));
        const ParameterTable::TableName name = ParameterTable::parseTableName(file.fileName);
        FUZZ_CHECK(name.valid && name.batteryType == type);
        FUZZ_CHECK(!ParameterTable::startFrame(type, file.table).isEmpty());
    }
    return 0;
}
