#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTableWidget>

#include "core/protocol/frame.h"
#include "support/fakegateway.h"

// The BMS information block as the simulator serves it, and the cells table as the window shows it:
// shared by the tests that read BMS information.

// The 420-byte block the simulator serves for `module` (with `upper`, the block after the mode word).
inline QByteArray simulatorBlock(const QStringList& options, int module, bool upper = false)
{
    QProcess p;
    p.start(QStringLiteral(VEYRA_SIM_PATH),
            options + QStringList{"--dump-bms", QString::number(module) + (upper ? ":upper" : "")});
    p.waitForFinished(30000);
    return QByteArray::fromHex(p.readAllStandardOutput().trimmed());
}

inline int be16(const QByteArray& block, int offset)
{
    return quint8(block.at(offset)) << 8 | quint8(block.at(offset + 1));
}

inline QString cellVoltage(const QByteArray& block, int cell)
{
    return QString::number(be16(block, 96 + 2 * (cell - 1)));
}

inline QString temperature(const QByteArray& block, int sensor)
{
    return QString::number(quint8(block.at(354 + sensor - 1)));
}

inline QString serial(const QByteArray& block)
{
    return QString::fromLatin1(block.mid(66, 19)).section(QChar(0), 0, 0);
}

inline QString cell(QTableWidget* table, int row, int column)
{
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString();
}

// Value columns 2, 4, .. of `row` of the cells table, `count` of them.
inline QStringList valueRow(QTableWidget* table, int row, int count = 8)
{
    QStringList values;
    for (int j = 0; j < count; ++j)
        values << cell(table, row, 2 * j + 2);
    return values;
}

// Cells (or sensors) `first` .. `first + count - 1` of a block, as the table shows them.
inline QStringList expectedRow(const QByteArray& block, int first, int count, bool temperatures = false)
{
    QStringList values;
    for (int n = first; n < first + count; ++n)
        values << (temperatures ? temperature(block, n) : cellVoltage(block, n));
    return values;
}

inline QStringList emptyRow()
{
    return QStringList{"", "", "", "", "", "", "", ""};
}

// The selector write that starts the read of `module`, as the simulator logs it.
inline QString selectorFrame(int module)
{
    QByteArray frame = QByteArray::fromHex("0110055000020400008100");
    frame[8] = char(module);
    return toHexText(FakeGateway::withCrc(frame));
}
