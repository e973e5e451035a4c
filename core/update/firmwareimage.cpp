#include "firmwareimage.h"

#include "core/protocol/crc16.h"
#include "core/protocol/requests.h"
#include "core/status/batterytypes.h"
#include "core/update/updatetexts.h"

namespace Firmware {

namespace {

constexpr int NameFields = 5;
constexpr int CrcChars = 4;
constexpr int PacketHeaderBytes = 6; // packet number (2) and payload length (4)

QString hex(qint64 value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

bool newer(int main, int sub, int thanMain, int thanSub)
{
    return main > thanMain || (main == thanMain && sub > thanSub);
}

} // namespace

QString nameCrcText(const QByteArray& bytes)
{
    const quint16 crc = Crc16::calculate(bytes);
    return hex(crc & 0xFF, 2) + hex(crc >> 8, 2);
}

QString platformCode(const QString& batteryType)
{
    return BatteryTypes::platform(batteryType);
}

bool sameSection(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isSectionA(const QString& section)
{
    return sameSection(section, QStringLiteral("A"));
}

bool sameVersionText(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

ImageName parseImageName(const QString& fileName)
{
    ImageName name;
    if (!fileName.endsWith(QLatin1String(".bin"), Qt::CaseInsensitive))
        return name;
    const QStringList fields = fileName.split(QLatin1Char('-'));
    if (fields.size() != NameFields)
        return name;
    const QStringList version = fields.at(2).split(QLatin1Char('.'));
    name.valid = true;
    name.type = fields.at(0);
    name.platform = fields.at(1);
    name.main = version.value(0).toInt();
    name.sub = version.value(1).toInt();
    name.section = fields.at(3);
    name.crc = fields.at(4).left(CrcChars);
    return name;
}

Choice chooseImage(const QStringList& fileNames, const QString& type, const QString& platform,
                   const QString& runningSection)
{
    Choice best;
    for (int i = 0; i < fileNames.size(); ++i) {
        const ImageName name = parseImageName(fileNames.at(i));
        if (!name.valid || name.type != type || name.platform != platform || sameSection(name.section, runningSection))
            continue;
        if (newer(name.main, name.sub, best.main, best.sub)) {
            best.index = i;
            best.main = name.main;
            best.sub = name.sub;
        }
    }
    return best;
}

RunningVersion parseRunningVersion(const QString& label)
{
    RunningVersion running;
    running.section = label.right(1);
    running.text = label.mid(1);
    running.text.chop(2);
    const QStringList parts = running.text.split(QLatin1Char('.'));
    running.main = parts.value(0);
    running.sub = parts.value(1);
    return running;
}

QString advice(int type, int runningMain, int runningSub, int localMain, int localSub)
{
    if (type != 0 && type != 1)
        return QString();
    const bool bmu = type == 0;
    if (newer(localMain, localSub, runningMain, runningSub))
        return bmu ? UpdateTexts::BmuNewVersion : UpdateTexts::BmsNewVersion;
    if (runningMain == localMain && runningSub > localSub)
        return bmu ? UpdateTexts::BmuDownloadFromServer : UpdateTexts::BmsDownloadFromServer;
    if (runningMain > localMain)
        return bmu ? UpdateTexts::BmuDownloadNew : UpdateTexts::BmsDownloadNew;
    return QString();
}

QStringList cutPackets(const QByteArray& data)
{
    QStringList packets;
    for (int i = 0; i <= data.size() / PacketBytes; ++i)
        packets << QString::fromLatin1(data.mid(i * PacketBytes, PacketBytes).toHex());
    return packets;
}

QString startPrefix(Target target)
{
    return target == Target::Bmu ? Request::BmuFirmwareStartPrefix : Request::BmsFirmwareStartPrefix;
}

QString packetPrefix(Target target)
{
    return target == Target::Bmu ? Request::BmuFirmwarePacketPrefix : Request::BmsFirmwarePacketPrefix;
}

QString confirmRequest(Target target)
{
    return target == Target::Bmu ? Request::BmuFirmwareConfirm : Request::BmsFirmwareConfirm;
}

QString startFrame(Target target, int main, int sub, const QString& section, qint32 length)
{
    if (main < 0 || main > MaxVersion || sub < 0 || sub > MaxVersion)
        return QString();
    const auto unsignedLength = static_cast<quint32>(length);
    return startPrefix(target) + QLatin1Char(' ') + hex(main, 2) + QLatin1Char(' ') + hex(sub, 2) +
           QLatin1Char(' ') +
           (isSectionA(section) ? QStringLiteral("00 00") : QStringLiteral("00 01")) +
           QStringLiteral(" 81 00 ") + hex(unsignedLength & 0xFFFF, 4) + QLatin1Char(' ') +
           hex(unsignedLength >> 16, 4);
}

QString packetFrame(const QString& prefix, int index, const QString& entry, bool last)
{
    const int payload = last ? entry.size() / 2 : PacketBytes;
    const int bytes = payload + PacketHeaderBytes;
    return prefix + QLatin1Char(' ') + hex(bytes / 2, 2) + QLatin1Char(' ') + hex(bytes, 2) +
           QLatin1Char(' ') + hex((index + 1) & 0xFFFF, 4) + QLatin1Char(' ') + hex(payload, 8) +
           QLatin1Char(' ') + entry;
}

} // namespace Firmware
