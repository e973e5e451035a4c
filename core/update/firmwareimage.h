#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>

// Firmware images as the data folder holds them and as the transfer sends them. An image's content is
// opaque; its file name says everything: TYPE-PLATFORM-MAIN.SUB-SECTION-CRC.bin, for example
// BMS-P2-2.7-A-3C9E.bin (a BMS image for a low-voltage system, version 2.7, section A, CRC 0x9E3C).
namespace Firmware {

constexpr int PacketBytes = 128;
constexpr int MaxVersion = 255; // main and sub travel as one byte each

// CRC-16/MODBUS of `bytes` as file names and the verification tool write it: four upper-case hex
// digits, low byte first, the order in which a CRC travels in a frame ("840A" for 01 03 00 00 00 01).
QString nameCrcText(const QByteArray& bytes);

// "P3" for the high-voltage battery types KRA, KRB and KRC, "P2" for the low-voltage PNA, PNB and
// PNC; empty for anything else (no system information yet).
QString platformCode(const QString& batteryType);

// The five fields of an image file name. `valid` is false unless the suffix is "bin" (any case) and
// the name splits at "-" into exactly five fields.
struct ImageName
{
    bool valid = false;
    QString type;     // "BMU" or "BMS"
    QString platform; // "P3" or "P2"
    int main = 0;     // decimal; 0 when not a number
    int sub = 0;
    QString section; // "A" or "B"
    QString crc;     // first four characters of field 5
};
ImageName parseImageName(const QString& fileName);

// Section letters compare without regard to case: an image named "…-b-…" is built for section B and
// a BMU running "V1.3-B" runs the image "V1.3-b".
bool sameSection(const QString& a, const QString& b);
bool isSectionA(const QString& section);
bool sameVersionText(const QString& a, const QString& b); // "V1.3-B", "V1.3-b"

// The newest image of `type` for `platform` built for a section other than `runningSection`, among
// `fileNames` in folder order. Versions compare numerically per part (1.10 is newer than 1.9); of equal
// versions the first in folder order wins; a version 0.0 is never chosen.
struct Choice
{
    int index = -1; // into fileNames; -1 when nothing qualifies
    int main = 0;   // version of the chosen image, 0.0 when none
    int sub = 0;
};
Choice chooseImage(const QStringList& fileNames, const QString& type, const QString& platform,
                   const QString& runningSection);

// A running version as the version labels show it, "V1.10-A": main "1", sub "10", section "A".
struct RunningVersion
{
    QString main;
    QString sub;
    QString section;
    QString text; // "1.10"
};
RunningVersion parseRunningVersion(const QString& label);

// The advice for firmware type 0 (BMU) or 1 (BMS) when version running.main/sub runs and the newest
// local image is local.main/sub; empty when the versions are equal or the type is neither.
QString advice(int type, int runningMain, int runningSub, int localMain, int localSub);

// The image cut into 128-byte packets: size/128 + 1 entries, the last one shorter than 128 bytes and
// empty when the size is a multiple of 128.
QByteArrayList cutPackets(const QByteArray& data);

// The two register blocks a firmware image can be written to.
enum class Target
{
    Bmu, // the BMU itself: start 0x05F0, packets 0x05F7
    Bms, // the BMS image store of the BMU: start 0x0640, packets 0x0647
};
// The first register of the target's start block; its packets go to this + Registers::PacketOffset.
quint16 startRegister(Target target);
// The confirmation read of the target's start block (nine registers), CRC included.
QByteArray confirmRequest(Target target);

// Start frame, CRC included: version bytes, section (0 for "A" or "a", 1 otherwise), the start command
// 0x8100 and the length, low word first. Empty when a version does not fit its byte.
QByteArray startFrame(Target target, int main, int sub, const QString& section, qint32 length);

// Packet frame, CRC included, for entry `index` of a packet list, written from `packetRegister`: packet
// number index + 1, payload length (four bytes) and the payload. Every entry but the last goes in the
// full form (67 registers, 134 bytes, length 128); the last one carries (n + 6) / 2 registers, n + 6
// bytes and length n, even when n is 0.
QByteArray packetFrame(quint16 packetRegister, int index, const QByteArray& packet, bool last);

} // namespace Firmware
