/*
 * Decodes the serial, versions and settings of a battery system from the main information, and
 * converts the settings between their byte form and the choices of a form. The serial prefix gives
 * the family, which decides the type and inverter lists and how the count byte is read.
 * buildSetupRequest packs the values in the order in which decodeConfiguration unpacks them, so
 * the two must change together. settingsReply gives the settings bytes of the main information the
 * shape of a read answer, so that decodeConfiguration can read both sources.
 */
#include "systeminfo.h"

#include <QRegularExpression>

#include "core/protocol/frame.h"
#include "core/status/statustexts.h"

namespace SystemInfo {

namespace {

// Must stay the index of the last entry of InverterNames, since it bounds the at() calls on that
// list.
constexpr int LastInverterCode = 16;
constexpr int ConfigDataBytes = Byte::SettingsLength;
constexpr int MaxModuleCount = 255;

// Codes of the two family lists, in list order.
constexpr int HighVoltageCodes[] = {0, 1, 3, 5, 9, 10, 13, 16};
// Together the two lists hold each code from 0 to 16 once. A new code has to go into one of them,
// or inverterListIndex returns -1 for it.
constexpr int LowVoltageCodes[] = {2, 4, 6, 7, 8, 11, 12, 14, 15};

// Bytes past the end read as 0, so a short block decodes to zeros instead of failing. The index
// must not be negative.
int byteAt(const QByteArray& bytes, int index)
{
    return index < bytes.size() ? static_cast<quint8>(bytes.at(index)) : 0;
}

QString version(const QString& format, int major, int minor)
{
    return format.arg(major).arg(minor);
}

// The mask keeps the low four bits, so callers may pass a whole byte. Values from 10 up become
// letters: 12 gives "c".
QString hexDigit(int nibble)
{
    return QString::number(nibble & 0x0F, 16);
}

template <size_t N> int positionOf(const int (&codes)[N], int code)
{
    for (size_t i = 0; i < N; ++i) {
        if (codes[i] == code)
            return static_cast<int>(i);
    }
    return -1;
}

template <size_t N> QStringList namesOf(const int (&codes)[N])
{
    QStringList names;
    for (int code : codes)
        names << StatusTexts::InverterNames.at(code);
    return names;
}

} // namespace

Family familyOf(const QString& serial)
{
    if (serial.startsWith(StatusTexts::HighVoltagePrefix))
        return Family::HighVoltage;
    if (serial.startsWith(StatusTexts::LowVoltagePrefix) ||
        serial.startsWith(StatusTexts::OldLowVoltagePrefix))
        return Family::LowVoltage;
    return Family::Unknown;
}

bool isHighVoltage(const QString& serial)
{
    return serial.left(3) == StatusTexts::HighVoltagePrefix;
}

// A code above 16 shows the last name, so an unknown inverter cannot be told from code 16 by its
// name. A negative code gives an empty name.
QString inverterName(int code)
{
    if (code < 0)
        return QString();
    return StatusTexts::InverterNames.at(qMin(code, LastInverterCode));
}

// The index counts within the family's own list, so it means nothing without the family: code 1
// and code 4 both give 1. The result is -1 when neither list has the code.
int inverterListIndex(int code)
{
    const int high = positionOf(HighVoltageCodes, code);
    return high >= 0 ? high : positionOf(LowVoltageCodes, code);
}

// The name must match exactly; otherwise the result is -1, which buildSetupRequest reports as a
// problem.
int inverterCode(const QString& name)
{
    return StatusTexts::InverterNames.indexOf(name);
}

QStringList inverterList(Family family)
{
    switch (family) {
    case Family::HighVoltage:
        return namesOf(HighVoltageCodes);
    case Family::LowVoltage:
        return namesOf(LowVoltageCodes);
    case Family::Unknown:
        break;
    }
    return QStringList();
}

QStringList batteryTypes(Family family)
{
    return BatteryTypes::names(family);
}

Fields decode(const QByteArray& info)
{
    Fields fields;
    const QByteArray serial = info.mid(Byte::SerialFirst, Byte::SerialLength);
    // A serial shorter than its field ends at the first NUL; without one the whole field is used.
    const int nul = serial.indexOf('\0');
    fields.serial = QString::fromLatin1(nul >= 0 ? serial.left(nul) : serial);

    const QString bmuA =
        version(StatusTexts::VersionA, byteAt(info, Byte::BmuVersionA), byteAt(info, Byte::BmuVersionA + 1));
    const QString bmuB =
        version(StatusTexts::VersionB, byteAt(info, Byte::BmuVersionB), byteAt(info, Byte::BmuVersionB + 1));
    fields.bmuVersion = byteAt(info, Byte::BmuRunning) == RunningSectionB ? bmuB : bmuA;
    const bool bmsRunsB = byteAt(info, Byte::BmsRunning) == RunningSectionB;
    fields.bmsVersion = version(bmsRunsB ? StatusTexts::VersionB : StatusTexts::VersionA,
                                byteAt(info, Byte::BmsVersion), byteAt(info, Byte::BmsVersion + 1));

    fields.inverterName = inverterName(byteAt(info, Byte::Inverter));

    const bool high = isHighVoltage(fields.serial);
    const int counts = byteAt(info, Byte::Counts);
    fields.moduleNibbles = high;
    // High-voltage systems share one byte between two counts: 0x24 means 2 BMS units and 4
    // modules. For other systems the same byte is a single BMS count, 36, and moduleCount is not
    // set.
    if (high) {
        fields.bmsCount = hexDigit(counts >> 4);
        fields.moduleCount = hexDigit(counts);
    } else {
        fields.bmsCount = QString::number(counts);
    }

    fields.batteryTypeByte = byteAt(info, Byte::BatteryType);
    // A serial of neither family reads the low-voltage types; a byte past the last type names the last.
    const QStringList types = batteryTypes(high ? Family::HighVoltage : Family::LowVoltage);
    fields.batteryType = types.at(qMin(fields.batteryTypeByte, int(types.size()) - 1));

    fields.gridByte = byteAt(info, Byte::Grid);
    fields.grid = fields.gridByte == 0   ? StatusTexts::OffGrid
                  : fields.gridByte == 1 ? StatusTexts::OnGrid
                                         : StatusTexts::BackUp;
    fields.phaseByte = byteAt(info, Byte::Phase);
    fields.phase = fields.phaseByte == 0 ? StatusTexts::SinglePhase : StatusTexts::ThreePhase;
    return fields;
}

SetupLists setupLists(const QString& serial)
{
    SetupLists lists;
    const Family family = familyOf(serial);
    // The caller gets empty lists with known left unset, as no choice can be offered without a
    // family.
    if (family == Family::Unknown)
        return lists;
    lists.known = true;
    lists.batteryTypes = batteryTypes(family);
    lists.inverters = inverterList(family);
    const bool high = family == Family::HighVoltage;
    lists.moduleCaption = high ? StatusTexts::ModulesInSerial : StatusTexts::ModulesParallels;
    lists.batteryTypeIndex = high ? 1 : 0;
    return lists;
}

Configuration decodeConfiguration(const QByteArray& reply, const QString& serial)
{
    Configuration config;
    // Only the answer to the settings read carries the settings; an exception or a write echo
    // would otherwise be taken for them.
    if (reply.size() != 3 + ConfigDataBytes + 2 || byteAt(reply, 1) != 0x03 ||
        byteAt(reply, 2) != ConfigDataBytes)
        return config;
    // The data starts after address, function code and byte count. The code is stored before it is
    // checked, so callers must look at valid and not at inverterCode.
    config.inverterCode = byteAt(reply, 3);
    if (config.inverterCode > LastInverterCode)
        return config;
    config.valid = true;
    config.inverterIndex = inverterListIndex(config.inverterCode);
    config.inverterName = inverterName(config.inverterCode);
    const int counts = byteAt(reply, 4);
    // For high voltage just the low four bits count modules: 0x24 gives "4", while other systems
    // get "36".
    config.moduleCount = isHighVoltage(serial) ? hexDigit(counts) : QString::number(counts);
    // This index and the two below are the raw bytes, without a range check.
    config.batteryTypeIndex = byteAt(reply, 5);
    config.gridIndex = byteAt(reply, 6);
    config.phaseIndex = byteAt(reply, 7);
    return config;
}

// Goes on after a problem, so that the user sees the complaints about all fields at once.
SetupRequest buildSetupRequest(const SetupInput& input)
{
    SetupRequest request;
    const int inverter = inverterCode(input.inverter);
    if (inverter < 0)
        request.problems << StatusTexts::BadInverter;

    // Refuses signs, which toInt would accept, as in "+5".
    static const QRegularExpression wholeNumber(QStringLiteral("^[0-9]+$"));
    const QString countText = input.moduleCount.trimmed();
    bool countOk = wholeNumber.match(countText).hasMatch();
    // Digits alone can still overflow an int; toInt then clears countOk, which is why the flag is
    // tested again below.
    const int count = countOk ? countText.toInt(&countOk) : -1;
    if (!countOk || count > MaxModuleCount) {
        const QString field = input.moduleField.isEmpty() ? StatusTexts::ModuleCountField : input.moduleField;
        request.problems << StatusTexts::BadModuleCount.arg(field);
    }
    if (input.batteryTypeIndex < 0 || input.batteryTypeIndex > 2)
        request.problems << StatusTexts::BadBatteryType;
    if (input.gridIndex < 0 || input.gridIndex > 2)
        request.problems << StatusTexts::BadGrid;
    if (input.phaseIndex < 0 || input.phaseIndex > 1)
        request.problems << StatusTexts::BadPhase;
    if (!request.ok())
        return request;

    // The checks above keep these values within one byte. Inverter code 1, 3 modules, type 0, grid
    // 1 and phase 1 give 01 03 00 01 01, followed by the reserved 00.
    for (int value : {inverter, count, input.batteryTypeIndex, input.gridIndex, input.phaseIndex})
        request.settings.append(static_cast<char>(value));
    request.settings.append('\0'); // reserved byte of register 0x0012
    return request;
}

// The 06 in the header must equal SettingsLength, or decodeConfiguration rejects the result. The
// two zero bytes fill the place of the checksum, which that function counts in the length but does
// not compare. If info ends before the settings do, the reply comes out too short and is rejected
// as well.
QByteArray settingsReply(const QByteArray& info)
{
    return QByteArray::fromHex("010306") + info.mid(Byte::Settings, Byte::SettingsLength) +
           QByteArray(2, '\0');
}

} // namespace SystemInfo
