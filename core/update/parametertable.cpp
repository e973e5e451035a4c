/*
 * Picks a parameter table by file name, converts between its stored file form and raw bytes, and
 * builds the frames that open its transfer. chooseTable ranks the versions read by parseTableName
 * against the running one; decodeFile yields the bytes whose embedded version startFrame sends.
 * The stored CRC is handed back as text beside the data and is not compared here.
 */
#include "parametertable.h"

#include "core/protocol/frame.h"
#include "core/protocol/registers.h"
#include "core/status/batterytypes.h"
#include "core/update/firmwareimage.h"

namespace ParameterTable {

namespace {

constexpr int NameFields = 4;
constexpr int SuffixChars = 4; // ".bin"

} // namespace

bool operator<(const TableVersion& a, const TableVersion& b)
{
    return a.main != b.main ? a.main < b.main : a.sub < b.sub;
}

bool operator==(const TableVersion& a, const TableVersion& b)
{
    return a.main == b.main && a.sub == b.sub;
}

TableVersion parseVersion(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    return {parts.value(0).toInt(), parts.value(1).toInt()};
}

TableName parseTableName(const QString& fileName)
{
    TableName name;
    if (!fileName.endsWith(QLatin1String(".bin"), Qt::CaseInsensitive))
        return name;
    // Only the field count is tested: the second and third fields are not read, so a match rests
    // on battery type and version.
    const QStringList fields = fileName.split(QLatin1Char('-'));
    if (fields.size() != NameFields)
        return name;
    name.valid = true;
    name.batteryType = fields.at(0);
    QString version = fields.at(3);
    version.chop(SuffixChars);
    name.version = parseVersion(version);
    return name;
}

QString tableFileName(const QString& batteryType, int main, int sub)
{
    const int code = sizeCode(batteryType);
    if (code < 0)
        return QString();
    return QStringLiteral("%1-TAB-%2-%3.%4.bin").arg(batteryType).arg(code).arg(main).arg(sub);
}

TableVersion runningVersion(const QString& label)
{
    // An empty label parses as 0.0, so every table above 0.0 then counts as newer.
    return parseVersion(label.mid(1));
}

QString versionText(const TableVersion& version)
{
    return QStringLiteral("V%1.%2").arg(version.main).arg(version.sub);
}

Choice chooseTable(const QStringList& fileNames, const QString& batteryType, const TableVersion& running)
{
    Choice choice;
    TableVersion best = running;
    for (int i = 0; i < fileNames.size(); ++i) {
        const TableName name = parseTableName(fileNames.at(i));
        if (!name.valid || name.batteryType != batteryType)
            continue;
        // `best` starts at the running version and rises with each hit. Running 1.2 with files
        // 1.3, 1.5, 1.4 picks 1.5 and counts two newer files; with 1.5 listed first the count is
        // one.
        if (best < name.version) {
            choice.index = i;
            best = name.version;
            ++choice.newerFiles;
        }
        // Tracked apart from `best`, so the highest version is known even when nothing beats the
        // running one.
        if (choice.highest < name.version)
            choice.highest = name.version;
        choice.anyTable = true;
    }
    return choice;
}

Content decodeFile(const QByteArray& fileContent)
{
    Content content;
    const QByteArray decoded = QByteArray::fromBase64(fileContent);
    // The hex text ends at the first NUL, if any.
    const int end = decoded.indexOf('\0');
    const QByteArray bytes = toFrame(QString::fromLatin1(end < 0 ? decoded : decoded.left(end)));
    // Fewer than two bytes cannot hold a CRC and leave both fields empty; exactly two give a CRC
    // with empty data.
    if (bytes.size() >= 2) {
        content.crc = QString::fromLatin1(bytes.right(2).toHex().toUpper());
        content.data = bytes.left(bytes.size() - 2);
    }
    return content;
}

QByteArray encodeFile(const QByteArray& data)
{
    // The CRC covers the raw bytes, not their hex text: 01 03 00 00 00 01 becomes
    // "010300000001840A" before Base64.
    return (data.toHex() + Firmware::nameCrcText(data).toLatin1()).toBase64();
}

int sizeCode(const QString& batteryType)
{
    return BatteryTypes::sizeCode(batteryType);
}

QByteArray startFrame(const QString& batteryType, const QByteArray& data)
{
    const int code = sizeCode(batteryType);
    // The size test must precede the at() calls below, which read up to byte 1059.
    if (code < 0 || data.size() < MinimumBytes)
        return QByteArray();
    // The casts to quint8 matter where char is signed: a sub version byte of 0x80 or more would
    // otherwise sign-extend over the main version.
    const auto versions = static_cast<quint16>((static_cast<quint8>(data.at(MainVersionByte)) << 8) |
                                               static_cast<quint8>(data.at(SubVersionByte)));
    // The table length, 1068, fits one word, so the word after it is zero.
    return Frame::writeMultiple(Registers::TableStart, QVector<quint16>{static_cast<quint16>(code), versions,
                                                                        Registers::StartCommand,
                                                                        static_cast<quint16>(TableBytes), 0});
}

QByteArray confirmRequest()
{
    return Frame::readHolding(Registers::TableStart, Registers::ConfirmRegisters);
}

} // namespace ParameterTable
