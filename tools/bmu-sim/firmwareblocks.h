#pragma once

#include "registerbank.h"

#include <QByteArray>
#include <QCommandLineOption>
#include <QList>
#include <QString>

#include <map>

class QCommandLineParser;

// How the image stores misbehave or report, as the command line asks.
struct TransferOptions
{
    QString saveFolder;          // each complete image or table is written here; empty: not saved
    int restartMs = 0;           // > 0: at its check the BMU restarts into a complete image, silent
    bool restartFails = false;   // the restarted BMU still runs its old image
    std::map<int, int> dropAcks; // packet number -> acknowledgements still to lose
    int muteFrom = -1;           // from this packet on (0: the start frame) the stores stop answering
    int losePacket = -1;         // this packet is acknowledged but not kept
};

// One image store of the BMU, a start block followed by a packet window:
//   first + 0   start frame: version main << 8 | sub (firmware) or the battery size code (table)
//   first + 1   start frame: section, 0 = A, 1 = B (firmware) or version main << 8 | sub (table)
//   first + 2   start frame: command 0x8100. Reads back 0x8100 while receiving, 0x0000 once the image
//               is complete (as long as announced), 0x0001 after a packet out of order or of a
//               wrong length
//   first + 3   start frame: image length, low word
//   first + 4   start frame: image length, high word
//   first + 5   packets kept so far
//   first + 7   packet window: packet number, payload length (32 bits), payload. The byte count of
//               the frame is what counts: the last packet of an odd-sized image has one byte more
//               than its registers.
// The firmware stores of the BMU (0x05F0) and of the BMS units (0x0640) and the parameter table
// (0x0400) all work like this.
class ImageStore : public BlockHandler
{
public:
    enum class Kind
    {
        BmuFirmware,
        BmsFirmware,
        ParameterTable,
    };

    static constexpr int WindowOffset = 7;
    static constexpr int PacketPayload = 128;
    static constexpr int PacketHeader = 6; // packet number, payload length
    static constexpr int Count = WindowOffset + (PacketHeader + PacketPayload) / 2;

    static constexpr quint16 StartCommand = 0x8100;
    static constexpr quint16 Complete = 0x0000;
    static constexpr quint16 Broken = 0x0001;

    ImageStore(Kind kind, RegisterBank& bank, StoredBlock* identity, const TransferOptions& options);

    ModbusError read(quint16 address, int count, QVector<quint16>& out) override;
    bool acceptsWrite(quint16 address, int count) const override;
    ModbusError write(quint16 address, const QVector<quint16>& values) override;
    bool acceptsBytes(quint16 address, int count) const override;
    ModbusError writeBytes(quint16 address, int count, const QByteArray& data) override;
    // Every register but the status when reading it would do something: a muted store losing the
    // reply, or a complete BMU image starting to run.
    std::optional<quint16> peek(quint16 address) const override;

    static quint16 firstRegister(Kind kind);

    Kind kind() const { return m_kind; }
    // The image as far as it was received: the payloads of the packets kept, in order.
    const QByteArray& image() const { return m_image; }
    int packets() const { return m_packets; }
    // Whether the store holds a whole image (as long as announced), its status reading 0x0000. A BMU
    // that restarts into its image forgets the transfer: false from then on.
    bool complete() const;

private:
    ModbusError takePacket(const QByteArray& data);
    ModbusError fail();
    void save() const;
    void runNewImage();
    quint16 status() const;
    bool muted(int packet) const;

    Kind m_kind;
    RegisterBank& m_bank;
    StoredBlock* m_identity; // serial, versions and running sections of the BMU
    TransferOptions m_options;

    QVector<quint16> m_start = QVector<quint16>(5, 0);
    bool m_started = false;
    bool m_broken = false;
    quint32 m_length = 0;
    QByteArray m_image;
    int m_packets = 0;        // packets kept
    QByteArray m_lastPayload; // of packet m_packets, to recognise it when it comes again
};

QList<QCommandLineOption> transferOptions();

// The transfer behaviour the options ask for; exits with a message on a bad value.
TransferOptions transferOptionsFromOptions(const QCommandLineParser& parser);

// Adds the three image stores to the bank. The BMU's versions are those of the block that holds
// registers 0x000C..0x000F.
void installImageStores(RegisterBank& bank, const TransferOptions& options);
