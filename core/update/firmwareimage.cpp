/*
 * Turns image file names, version labels and image bytes into the choice of a firmware image and
 * the frames that send it. The functions share no state: each works from its arguments alone.
 * parseImageName feeds chooseImage, which returns an index into the caller's list; cutPackets then
 * splits the content that startFrame announces and packetFrame wraps piece by piece. The CRC in a
 * file name is only extracted here, as text in the form nameCrcText produces.
 */
#include "firmwareimage.h"

#include "core/protocol/crc16.h"
#include "core/protocol/frame.h"
#include "core/protocol/registers.h"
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

// Strictly newer: equal versions give false, which is what keeps the first of two equal images in
// chooseImage.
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
    // The suffix stays in the last field, "3C9E.bin", and is dropped below by keeping four
    // characters. One more "-" anywhere in the name makes six fields and rejects it.
    const QStringList fields = fileName.split(QLatin1Char('-'));
    if (fields.size() != NameFields)
        return name;
    const QStringList version = fields.at(2).split(QLatin1Char('.'));
    name.valid = true;
    name.type = fields.at(0);
    name.platform = fields.at(1);
    // value() gives an empty string for a missing part and toInt() then gives 0, so "2" reads as
    // 2.0.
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
        // Type and platform must match in exact case; only the section ignores case.
        if (!name.valid || name.type != type || name.platform != platform ||
            sameSection(name.section, runningSection))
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
    // For "V1.10-A" the last character is the section, mid(1) leaves "1.10-A" and chop(2) removes
    // "-A". An empty label leaves every field empty.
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
    // Running 1.3 against local 1.5 ends here. Running 1.5 against local 1.3 takes the next
    // branch, and 2.0 against 1.9 the last one, where the sub versions no longer matter.
    if (newer(localMain, localSub, runningMain, runningSub))
        return bmu ? UpdateTexts::BmuNewVersion : UpdateTexts::BmsNewVersion;
    if (runningMain == localMain && runningSub > localSub)
        return bmu ? UpdateTexts::BmuDownloadFromServer : UpdateTexts::BmsDownloadFromServer;
    if (runningMain > localMain)
        return bmu ? UpdateTexts::BmuDownloadNew : UpdateTexts::BmsDownloadNew;
    return QString();
}

QByteArrayList cutPackets(const QByteArray& data)
{
    QByteArrayList packets;
    // The "<=" adds the closing short entry: 300 bytes give 128, 128 and 44, while 256 bytes give
    // 128, 128 and an empty one. Empty data still yields one empty packet.
    for (int i = 0; i <= data.size() / PacketBytes; ++i)
        packets << data.mid(i * PacketBytes, PacketBytes);
    return packets;
}

quint16 startRegister(Target target)
{
    return target == Target::Bmu ? Registers::BmuFirmwareStart : Registers::BmsFirmwareStart;
}

QByteArray confirmRequest(Target target)
{
    return Frame::readHolding(startRegister(target), Registers::ConfirmRegisters);
}

QByteArray startFrame(Target target, int main, int sub, const QString& section, qint32 length)
{
    // Checked before packing, since a sub version above 255 would spill into the main version's
    // byte.
    if (main < 0 || main > MaxVersion || sub < 0 || sub > MaxVersion)
        return QByteArray();
    const auto unsignedLength = static_cast<quint32>(length);
    // Version 2.7 packs to 0x0207. A length of 70000 (0x00011170) goes out as 0x1170, then 0x0001.
    const auto versions = static_cast<quint16>((main << 8) | sub);
    const quint16 sectionWord = isSectionA(section) ? 0 : 1;
    return Frame::writeMultiple(startRegister(target),
                                QVector<quint16>{versions, sectionWord, Registers::StartCommand,
                                                 static_cast<quint16>(unsignedLength & 0xFFFF),
                                                 static_cast<quint16>(unsignedLength >> 16)});
}

QByteArray packetFrame(quint16 packetRegister, int index, const QByteArray& packet, bool last)
{
    // Any entry but the last announces 128 whatever its real size, so the caller must pass full
    // packets there and set `last` correctly.
    const auto payload = static_cast<quint32>(last ? packet.size() : PacketBytes);
    QByteArray data;
    data.reserve(PacketHeaderBytes + packet.size());
    const auto number = static_cast<quint16>(index + 1);
    // High byte first, unlike the length words of the start frame. Index 2 with a last packet of
    // 44 bytes gives 00 03 00 00 00 2C, then the payload.
    for (const quint8 byte : {quint8(number >> 8), quint8(number), quint8(payload >> 24),
                              quint8(payload >> 16), quint8(payload >> 8), quint8(payload)})
        data.append(static_cast<char>(byte));
    data.append(packet);
    return Frame::writeMultiple(packetRegister, data);
}

} // namespace Firmware
