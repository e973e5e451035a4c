/*
 * Turns a decoded SystemState and the raw blocks of the BMS units into caption and value rows,
 * aligned text, JSON and the columns of a watch table. The functions keep nothing between calls:
 * what they need comes in as arguments, and a block is decoded again wherever its values are
 * wanted. For the BMS output the caller first gets a BmsShape from bmsShape and passes it on with
 * the readings. Text and JSON both take their cells and temperatures through cellVoltages and
 * cellTemperatures, so the two outputs cut the decoded lists at the same place.
 */
#include "deviceoutput.h"

#include <QJsonArray>
#include <QLocale>

#include <algorithm>

#include "core/status/bmsdata.h"
#include "core/status/bmstexts.h"
#include "core/status/statustexts.h"
#include "core/status/warningtexts.h"

namespace DeviceOutput {

namespace {

// A narrow string, so its uses go through QString::fromUtf8; that relies on the compiler encoding
// narrow literals as UTF-8.
const char* const Degrees = "\u2103";
constexpr int ValuesPerLine = 8; // cells and temperatures, as the window's cells table pairs them

// "caption  value" lines, the captions padded to the widest.
QString captionLines(const Items& lines, const QString& indent = QString())
{
    // The width has to be known before the first line is written, hence two passes over the rows.
    // With the captions "SOC" and "Grid" it is 4, and both are padded to 6 characters, which
    // leaves at least two spaces before a value. An empty caption becomes blanks of the same
    // width, so a continued value lines up under the one before.
    int width = 0;
    for (const auto& line : lines)
        width = std::max(width, int(line.first.size()));
    QString text;
    for (const auto& line : lines)
        text += indent + line.first.leftJustified(width + 2) + line.second + QLatin1Char('\n');
    return text;
}

// Format 'f' keeps trailing zeros and avoids exponents: 51.2 with 2 decimals gives "51.20".
QString number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QString familyText(const SystemState& state)
{
    if (state.family == SystemInfo::Family::HighVoltage)
        return QStringLiteral("high voltage");
    if (state.family == SystemInfo::Family::LowVoltage)
        return QStringLiteral("low voltage");
    return QStringLiteral("unknown family");
}

QJsonArray numbers(const QVector<int>& values)
{
    QJsonArray array;
    for (int value : values)
        array.append(value);
    return array;
}

// Rows of `perLine` numbers, each row led by the number of its first value.
QString valueRows(const QString& indent, const QVector<int>& values)
{
    QString text;
    // Ten values give two rows, labelled 1-8 and 9-10. The inner loop stops at the end of the
    // list, so the last row may be short, and its label is taken from the real row size (8 + 2 =
    // 10). An empty list gives no text.
    for (int first = 0; first < values.size(); first += ValuesPerLine) {
        QStringList row;
        for (int i = first; i < std::min(int(values.size()), first + ValuesPerLine); ++i)
            row << QStringLiteral("%1").arg(values.at(i), 5);
        text += indent + QStringLiteral("%1-%2:").arg(first + 1, 3).arg(first + row.size(), -3) +
                row.join(QString()) + QLatin1Char('\n');
    }
    return text;
}

// The JSON warnings come from the bits of warning3 alone; the text output shows the decoded
// eventLines instead.
QStringList bmsWarnings(const BmsData::Values& values)
{
    return WarningTexts::setBitTexts(values.warning3, WarningTexts::StatusWord);
}

} // namespace

Items statusItems(const SystemState& state, bool configurationRead)
{
    Items lines;
    lines << qMakePair(QStringLiteral("Serial number"), state.serial())
          << qMakePair(QStringLiteral("Battery type"),
                       QStringLiteral("%1 (%2)").arg(state.batteryTypeName(), familyText(state)))
          << qMakePair(QStringLiteral("BMS units"), QString::number(state.bmsCount));
    // The row exists for high-voltage systems only, so a reader of these items should look rows up
    // by caption, not by position.
    if (state.isHighVoltage())
        lines << qMakePair(StatusTexts::ModulesInSerial, QString::number(state.moduleCount));
    lines << qMakePair(QStringLiteral("BMU firmware"), state.fields.bmuVersion)
          << qMakePair(QStringLiteral("BMS firmware"), state.fields.bmsVersion)
          << qMakePair(QStringLiteral("Parameter table"), state.overview.tableVersion)
          << qMakePair(QStringLiteral("Inverter"), state.fields.inverterName)
          << qMakePair(QStringLiteral("Grid"), state.fields.grid)
          << qMakePair(QStringLiteral("Phase"), state.fields.phase)
          << qMakePair(QStringLiteral("Settings read back"),
                       configurationRead ? QStringLiteral("yes")
                                         : QStringLiteral("no (from the main information)"))
          << qMakePair(QStringLiteral("SOC"), QStringLiteral("%1 %").arg(state.socPercent))
          << qMakePair(QStringLiteral("Battery voltage"), number(state.voltageV, 2) + QStringLiteral(" V"))
          << qMakePair(QStringLiteral("Output voltage"),
                       number(state.outputVoltageV, 2) + QStringLiteral(" V"))
          << qMakePair(QStringLiteral("Current"),
                       QStringLiteral("%1 A (%2)")
                           .arg(number(state.currentA, 1),
                                state.charging ? StatusTexts::Charging : StatusTexts::DisCharging))
          << qMakePair(QStringLiteral("Power"), number(state.powerW, 2) + QStringLiteral(" W"))
          << qMakePair(QStringLiteral("Cell voltage max"),
                       number(state.cellVoltageMaxV, 2) + QStringLiteral(" V"))
          << qMakePair(QStringLiteral("Cell voltage min"),
                       number(state.cellVoltageMinV, 2) + QStringLiteral(" V"))
          << qMakePair(QStringLiteral("Cell temperature max"),
                       QString::number(state.cellTemperatureMaxC) + QString::fromUtf8(Degrees))
          << qMakePair(QStringLiteral("Cell temperature min"),
                       QString::number(state.cellTemperatureMinC) + QString::fromUtf8(Degrees));
    // Left out, not shown as zero, when the state has no such sensor value.
    if (state.hasExtraTemperature)
        lines << qMakePair(QStringLiteral("Extra temperature"),
                           QString::number(state.extraTemperatureC) + QString::fromUtf8(Degrees));
    const QStringList status = state.statusLines.lines;
    // value(0) yields an empty string for an empty list, so the Status row is present even without
    // any status line.
    lines << qMakePair(QStringLiteral("Status"), status.value(0));
    // Further lines get an empty caption, which marks them as continuing the Status value.
    for (int i = 1; i < status.size(); ++i)
        lines << qMakePair(QString(), status.at(i));
    return lines;
}

QString statusText(const SystemState& state, bool configurationRead)
{
    return captionLines(statusItems(state, configurationRead));
}

QJsonObject statusDocument(const SystemState& state, bool configurationRead)
{
    QJsonObject json = state.toJson();
    // An invalid state keeps just what toJson() wrote; there the key is absent, which differs from
    // a false value.
    if (state.valid)
        json.insert(QStringLiteral("configuration_read"), configurationRead);
    return json;
}

// The reported module count can lower the layout's count but not raise it, and a count of 0 leaves
// the layout as it is. With a layout of 5 modules of 32 cells and 3 modules reported, the result
// is 96 cells; with 7 reported it stays at 160.
BmsShape bmsShape(const SystemState& state)
{
    const CellLayout layout = BatteryTypes::layout(state.batteryTypeName());
    int modules = layout.modules;
    if (state.isHighVoltage() && state.moduleCount > 0)
        modules = std::min(modules, state.moduleCount);
    return {modules * layout.cellsPerModule, modules * layout.sensorsPerModule};
}

// The result may be shorter than shape.cells, as missing cells are not padded. For a shape of 160
// cells and a first block that decodes to 128, all 128 are taken and the upper block adds its
// first 32 values. Without an upper block the list ends at 128.
QVector<int> cellVoltages(const BmsReading& reading, const BmsShape& shape)
{
    const QVector<int> first = BmsData::decode(reading.block).cellVoltages;
    QVector<int> cells = first.mid(0, std::min(shape.cells, int(first.size())));
    if (!reading.upperBlock.isEmpty() && shape.cells > cells.size())
        cells += BmsData::decode(reading.upperBlock).cellVoltages.mid(0, shape.cells - cells.size());
    return cells;
}

// Sensors are taken from the first block even when the system is read in two passes; upperBlock
// plays no part here.
QVector<int> cellTemperatures(const BmsReading& reading, const BmsShape& shape)
{
    const QVector<int> all = BmsData::decode(reading.block).cellTemperatures;
    return all.mid(0, std::min(shape.sensors, int(all.size())));
}

// The maximum, minimum and their difference are the decoded values of the first block, not worked
// out from the cells_mv list, so they need not agree with a list cut by the shape. No readings
// give an empty "bms" array.
QJsonObject bmsDocument(const QList<BmsReading>& readings, const BmsShape& shape)
{
    QJsonArray list;
    for (const BmsReading& reading : readings) {
        const BmsData::Values v = BmsData::decode(reading.block);
        list.append(QJsonObject{
            {QStringLiteral("index"), reading.index},
            {QStringLiteral("serial"), v.serial},
            {QStringLiteral("soc_percent"), v.socPercent},
            {QStringLiteral("voltage_v"), v.batteryVoltageV},
            {QStringLiteral("current_a"), v.currentA},
            {QStringLiteral("cells_mv"), numbers(cellVoltages(reading, shape))},
            {QStringLiteral("temperatures_c"), numbers(cellTemperatures(reading, shape))},
            {QStringLiteral("cell_max_mv"), v.maxCellMillivolts},
            {QStringLiteral("cell_min_mv"), v.minCellMillivolts},
            {QStringLiteral("delta_mv"), v.maxCellMillivolts - v.minCellMillivolts},
            {QStringLiteral("warnings"), QJsonArray::fromStringList(bmsWarnings(v))},
        });
    }
    return QJsonObject{{QStringLiteral("bms"), list}};
}

Items bmsItems(const BmsReading& reading)
{
    const BmsData::Values v = BmsData::decode(reading.block);
    // Captions and values are paired by position: the ten left captions come first, then the ten
    // right ones. summary() has to keep this order, and a change to either caption list must be
    // matched there. The loop stops at the shorter list, so a missing value drops its caption too.
    const QStringList captions = BmsTexts::InfoItemsLeft + BmsTexts::InfoItemsRight;
    const QStringList values = v.summary();
    Items lines;
    for (int i = 0; i < captions.size() && i < values.size(); ++i)
        lines << qMakePair(captions.at(i), values.at(i));
    lines << qMakePair(QStringLiteral("Events"), v.eventLines.join(QStringLiteral(" ")));
    return lines;
}

QString bmsText(const QList<BmsReading>& readings, const BmsShape& shape)
{
    QString text;
    for (const BmsReading& reading : readings) {
        // Puts a blank line between two units, but none before the first.
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += StatusTexts::BmsEntry.arg(reading.index) + QLatin1Char('\n');
        text += captionLines(bmsItems(reading), QStringLiteral("  "));
        text += QStringLiteral("  Cell voltages (mV)\n") +
                valueRows(QStringLiteral("    "), cellVoltages(reading, shape));
        text += QStringLiteral("  Cell temperatures (%1)\n").arg(QString::fromUtf8(Degrees)) +
                valueRows(QStringLiteral("    "), cellTemperatures(reading, shape));
    }
    return text;
}

// The order must stay that of watchRow, which returns its nine values without names; a column
// added here needs its value at the same place there.
QStringList watchHeaders()
{
    return {QStringLiteral("soc_percent"),
            QStringLiteral("voltage_v"),
            QStringLiteral("current_a"),
            QStringLiteral("power_w"),
            QStringLiteral("cell_voltage_max_v"),
            QStringLiteral("cell_voltage_min_v"),
            QStringLiteral("cell_temperature_max_c"),
            QStringLiteral("cell_temperature_min_c"),
            QStringLiteral("warnings")};
}

QStringList watchRow(const SystemState& state)
{
    // The shortest text that reads back as the same number, as the JSON output writes it.
    const auto text = [](double value) {
        // Fixed decimals would round the value or add zeros; this form writes 51.2 as "51.2".
        return QString::number(value, 'g', QLocale::FloatingPointShortest);
    };
    return {text(state.socPercent),
            text(state.voltageV),
            text(state.currentA),
            text(state.powerW),
            text(state.cellVoltageMaxV),
            text(state.cellVoltageMinV),
            text(state.cellTemperatureMaxC),
            text(state.cellTemperatureMinC),
            joinedWarnings(state.warnings)};
}

QString joinedWarnings(const QStringList& warnings)
{
    // Each warning text ends in ';' (core/status/warningtexts.h): one separator between two, not two.
    QStringList texts;
    // Taken by value because chop changes the text in place. A text without the final ';' goes
    // through unchanged, and an empty list gives an empty string.
    for (QString text : warnings) {
        if (text.endsWith(QLatin1Char(';')))
            text.chop(1);
        texts << text;
    }
    return texts.join(QLatin1String("; "));
}

} // namespace DeviceOutput
