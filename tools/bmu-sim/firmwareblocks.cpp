/*
 * Imitates the BMU taking in firmware images and parameter tables, including ways such a transfer
 * can go wrong. A start frame reaches write(), which opens a transfer; numbered packets reach
 * writeBytes(), which appends them to the image; a read of the status register then tells the
 * sender whether the image is whole. That read is more than a query: on the BMU firmware store it
 * makes a complete image the running one. Each store has its own copy of the options, so lost
 * packets and acknowledgements are counted per store.
 */
#include "firmwareblocks.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr quint16 BmuVersionA = 0x000C;
constexpr quint16 BmuVersionB = 0x000D;
constexpr quint16 RunningSections = 0x000F; // BMU section high byte, BMS section low byte
constexpr quint32 MaxImageBytes = 16 * 1024 * 1024;
constexpr int MaxRestartMs = 600000;

[[noreturn]] void fail(const QString& message)
{
    std::fprintf(stderr, "veyra-bmu-sim: %s\n", qPrintable(message));
    std::exit(2);
}

// The value handed back lies between min and max, both included: toInt() leaves ok false for text
// that is empty or no number, and fail() does not return.
int intValue(const QCommandLineParser& parser, const QString& name, int min, int max)
{
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < min || value > max)
        fail(QStringLiteral("--%1 wants an integer from %2 to %3, not \"%4\"")
                 .arg(name)
                 .arg(min)
                 .arg(max)
                 .arg(parser.value(name)));
    return value;
}

quint16 bigEndian16(const QByteArray& bytes, int at)
{
    // The casts matter where char is signed: the bytes 01 80 give 0x0180, but an uncast 0x80 would
    // be extended to 0xFF80 and spoil the high byte.
    return static_cast<quint16>(static_cast<quint8>(bytes.at(at)) << 8 |
                                static_cast<quint8>(bytes.at(at + 1)));
}

quint32 bigEndian32(const QByteArray& bytes, int at)
{
    return static_cast<quint32>(bigEndian16(bytes, at)) << 16 | bigEndian16(bytes, at + 2);
}

const char* savedName(ImageStore::Kind kind)
{
    switch (kind) {
    case ImageStore::Kind::BmuFirmware:
        return "bmu-firmware.bin";
    case ImageStore::Kind::BmsFirmware:
        return "bms-firmware.bin";
    case ImageStore::Kind::ParameterTable:
        break;
    }
    return "parameter-table.bin";
}

} // namespace

// The stores must not overlap. With Count at 74 registers the BMU store spans 0x05F0 to 0x0639,
// six registers short of the BMS store, so a larger PacketPayload can run into it.
quint16 ImageStore::firstRegister(Kind kind)
{
    switch (kind) {
    case Kind::BmuFirmware:
        return 0x05F0;
    case Kind::BmsFirmware:
        return 0x0640;
    case Kind::ParameterTable:
        break;
    }
    return 0x0400;
}

ImageStore::ImageStore(Kind kind, RegisterBank& bank, StoredBlock* identity, const TransferOptions& options)
    : BlockHandler(firstRegister(kind), Count), m_kind(kind), m_bank(bank), m_identity(identity),
      m_options(options)
{
}

quint16 ImageStore::status() const
{
    // A store that has not accepted a start frame reads Broken too, as does the BMU store after a
    // restart.
    if (!m_started || m_broken)
        return Broken;
    return complete() ? Complete : StartCommand;
}

bool ImageStore::complete() const
{
    return m_started && !m_broken && static_cast<quint32>(m_image.size()) == m_length;
}

bool ImageStore::muted(int packet) const
{
    return m_options.muteFrom >= 0 && packet >= m_options.muteFrom;
}

ModbusError ImageStore::read(quint16 address, int count, QVector<quint16>& out)
{
    const int statusRegister = first() + 2;
    // A read of 3 registers from 0x05F0 covers 0x05F2 and counts as a check; a read of 2 ends
    // before it and has no side effect.
    const bool asksStatus = address <= statusRegister && statusRegister < address + count;
    // Muted from the packet that would come next: the check after the last packet goes unanswered too.
    if (asksStatus && m_started && muted(m_packets + 1))
        m_bank.loseReply();
    if (asksStatus && m_kind == Kind::BmuFirmware && complete()) {
        if (m_options.restartMs > 0) {
            // The BMU restarts into the new image at once; the request that asked stays unanswered.
            m_bank.silence(m_options.restartMs);
            if (!m_options.restartFails)
                runNewImage();
            // From here on the status reads Broken although the image was whole; whether it runs
            // shows in the version and section registers.
            m_started = false;
        } else {
            // The transfer stays complete, so each later check comes through here again and writes
            // the same values.
            runNewImage();
        }
    }

    for (int a = address; a < address + count; ++a) {
        const int offset = a - first();
        if (offset < 5 && offset != 2)
            out.append(m_start.at(offset));
        else if (offset == 2)
            out.append(status());
        else if (offset == 5)
            out.append(static_cast<quint16>(m_packets));
        else
            out.append(0);
    }
    return ModbusError::None;
}

std::optional<quint16> ImageStore::peek(quint16 address) const
{
    const int offset = address - first();
    if (offset == 2) {
        // These conditions mirror those under which read() loses the reply or starts the image, so
        // a change there belongs here too.
        if ((m_started && muted(m_packets + 1)) || (m_kind == Kind::BmuFirmware && complete()))
            return std::nullopt;
        return status();
    }
    if (offset < 5)
        return m_start.at(offset);
    return offset == 5 ? static_cast<quint16>(m_packets) : 0;
}

bool ImageStore::acceptsWrite(quint16 address, int count) const
{
    // write() relies on this shape: it takes values.at(0) to values.at(4) without a check of its
    // own.
    return address == first() && count == 5;
}

ModbusError ImageStore::write(quint16, const QVector<quint16>& values)
{
    if (muted(0)) {
        m_bank.loseReply();
        return ModbusError::None;
    }
    // Low word first: 0x86A0 and 0x0001 make 0x000186A0, which is 100000 bytes.
    const quint32 length = values.at(3) | static_cast<quint32>(values.at(4)) << 16;
    // Cleared before the checks, so a refused start frame also ends a transfer under way.
    m_started = false;
    if (values.at(2) != StartCommand || length == 0 || length > MaxImageBytes)
        return ModbusError::IllegalValue;
    m_start = values;
    m_length = length;
    m_started = true;
    m_broken = false;
    m_image.clear();
    m_packets = 0;
    m_lastPayload.clear();
    return ModbusError::None;
}

bool ImageStore::acceptsBytes(quint16 address, int count) const
{
    return address == first() + WindowOffset && count >= PacketHeader / 2;
}

ModbusError ImageStore::writeBytes(quint16, int, const QByteArray& data)
{
    if (!m_started || data.size() < PacketHeader)
        return fail();
    const int packet = bigEndian16(data, 0);
    const quint32 length = bigEndian32(data, 2);
    const QByteArray payload = data.mid(PacketHeader);
    if (muted(packet)) {
        m_bank.loseReply();
        return ModbusError::None;
    }
    // The frame's byte count and the length it announces must agree.
    if (static_cast<quint32>(payload.size()) != length)
        return fail();

    // A sender that missed an acknowledgement sends its packet again, which must be acknowledged
    // but not appended twice. The test of m_packets keeps an empty packet 0 from passing as a
    // repeat before anything was kept.
    const bool again = packet == m_packets && m_packets > 0 && payload == m_lastPayload;
    if (!again) {
        if (packet != m_packets + 1 || payload.size() > PacketPayload)
            return fail();
        // An image of 300 bytes comes as 128, 128 and 44 bytes. A second packet of only 44 would
        // bring kept to 172 and is refused.
        const quint32 kept = static_cast<quint32>(m_image.size()) + length;
        // Only the last packet may be short, and no packet may go past the announced length.
        if (kept > m_length || (payload.size() < PacketPayload && kept != m_length))
            return fail();
        // The loss happens once. With packet 3 lost, m_packets stays 2 and packet 4 is refused as
        // out of order; with the last packet lost, the image stays short and the status remains
        // 0x8100.
        if (packet == m_options.losePacket) {
            m_options.losePacket = -1;
        } else {
            m_image += payload;
            m_packets = packet;
            m_lastPayload = payload;
            if (complete())
                save();
        }
    }
    // Repeats get here as well: with 5,5 the first two acknowledgements of packet 5 are lost and
    // the third sending is answered.
    auto drop = m_options.dropAcks.find(packet);
    if (drop != m_options.dropAcks.end() && drop->second > 0) {
        --drop->second;
        m_bank.loseReply();
    }
    return ModbusError::None;
}

ModbusError ImageStore::fail()
{
    // Stays set until the next accepted start frame; until then complete() is false and nothing is
    // saved.
    m_broken = true;
    return ModbusError::IllegalValue;
}

void ImageStore::save() const
{
    if (m_options.saveFolder.isEmpty())
        return;
    QDir().mkpath(m_options.saveFolder);
    QFile file(QDir(m_options.saveFolder).filePath(QString::fromLatin1(savedName(m_kind))));
    // A short write counts as a failure too. It is only reported: for the sender the transfer is
    // still complete.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(m_image) != m_image.size())
        std::fprintf(stderr, "veyra-bmu-sim: cannot save the received image to %s\n",
                     qPrintable(file.fileName()));
}

void ImageStore::runNewImage()
{
    if (!m_identity)
        return;
    const bool sectionB = m_start.at(1) != 0;
    m_identity->setValue(sectionB ? BmuVersionB : BmuVersionA, m_start.at(0));
    const quint16 running = m_identity->value(RunningSections);
    // Section B over a running value of 0x0001 gives 0x0101: the low byte belongs to the BMS units
    // and is kept.
    m_identity->setValue(RunningSections, static_cast<quint16>((sectionB ? 1 : 0) << 8 | (running & 0xFF)));
}

QList<QCommandLineOption> transferOptions()
{
    return {
        {QStringLiteral("save-transfers"),
         QStringLiteral("Write each completely received image to this folder: bmu-firmware.bin, "
                        "bms-firmware.bin, parameter-table.bin."),
         QStringLiteral("folder")},
        {QStringLiteral("bmu-restart"),
         QStringLiteral("A complete BMU image is not confirmed: at the confirmation read the BMU restarts "
                        "into it and answers nothing for this long."),
         QStringLiteral("ms")},
        {QStringLiteral("bmu-restart-fails"), QStringLiteral("With --bmu-restart: the BMU comes back with "
                                                             "its old image.")},
        {QStringLiteral("drop-acks"),
         QStringLiteral("Lose the acknowledgement of these packet numbers, comma-separated (a number listed "
                        "twice is lost twice); the packets are kept."),
         QStringLiteral("list")},
        {QStringLiteral("mute-transfers"),
         QStringLiteral("Answer no transfer frame from this packet number on (0: not even the start frame; "
                        "one more than the image has: only its check)."),
         QStringLiteral("n")},
        {QStringLiteral("lose-packet"),
         QStringLiteral("Acknowledge this packet number without keeping it, so that the image never "
                        "completes."),
         QStringLiteral("n")},
    };
}

TransferOptions transferOptionsFromOptions(const QCommandLineParser& parser)
{
    TransferOptions options;
    options.saveFolder = parser.value(QStringLiteral("save-transfers"));
    if (parser.isSet(QStringLiteral("bmu-restart")))
        options.restartMs = intValue(parser, QStringLiteral("bmu-restart"), 1, MaxRestartMs);
    options.restartFails = parser.isSet(QStringLiteral("bmu-restart-fails"));
    if (parser.isSet(QStringLiteral("drop-acks"))) {
        for (const QString& item : parser.value(QStringLiteral("drop-acks")).split(QLatin1Char(','))) {
            bool ok = false;
            const int packet = item.toInt(&ok);
            if (!ok || packet < 1 || packet > 0xFFFF)
                fail(QStringLiteral("--drop-acks wants packet numbers from 1 to 65535, such as 2,5,5"));
            // A new entry starts at 0, so 2,5,5 gives one loss for packet 2 and two for packet 5.
            ++options.dropAcks[packet];
        }
    }
    if (parser.isSet(QStringLiteral("mute-transfers")))
        options.muteFrom = intValue(parser, QStringLiteral("mute-transfers"), 0, 0xFFFF);
    if (parser.isSet(QStringLiteral("lose-packet")))
        options.losePacket = intValue(parser, QStringLiteral("lose-packet"), 1, 0xFFFF);
    return options;
}

void installImageStores(RegisterBank& bank, const TransferOptions& options)
{
    // The block with the versions has to be in the bank before this runs. If the cast gives null,
    // runNewImage() changes nothing.
    auto* identity = dynamic_cast<StoredBlock*>(bank.blockAt(BmuVersionA));
    for (auto kind :
         {ImageStore::Kind::BmuFirmware, ImageStore::Kind::BmsFirmware, ImageStore::Kind::ParameterTable})
        bank.emplace<ImageStore>(kind, bank, identity, options);
}
