// The simulated gateway and BMU as one object that answers request frames: what veyra-bmu-sim serves
// over TCP, and what a simulation drives directly, without sockets and on a clock of its own.
#pragma once

#include "bmsblocks.h"
#include "deviceclock.h"
#include "devicerequests.h"
#include "firmwareblocks.h"
#include "historyblocks.h"
#include "mainblocks.h"
#include "registerbank.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

// The system a Device plays and how it behaves, as the simulator's options set it.
struct DeviceConfig
{
    QString profile = QStringLiteral("hv-kra"); // a name of profileNames(), as --profile takes it
    // 0: the profile's own counts; otherwise as --modules and --bms apply them, each within
    // 1..15 on high voltage, 1..255 on low voltage (where --bms wins over --modules).
    int modules = 0;
    int bms = 0;
    quint32 seed = 1; // the live values' noise, the BMS data and the history logs
    // Installation settings and identity instead of the profile's; the serial up to 19 ASCII characters.
    std::optional<QByteArray> serial;
    std::optional<quint8> inverter;
    std::optional<quint8> grid;  // 0 off grid, 1 on grid, 2 backup
    std::optional<quint8> phase; // 0 single, 1 three
    quint16 warnings = 0;        // BMU warning bits, register 0x050D

    int historyDelayMs = HistoryBlock::DefaultReadyDelayMs; // time to gather a history block, 0..600000
    QSet<int> emptyLogs;                                    // history sources that hold nothing
    int bmsDelayMs = BmsInfoBlock::DefaultReadyDelayMs;     // time to fetch a module's BMS data, 0..600000
    QMap<int, quint16> bmsWarnings; // module -> level-3 warning word instead of its own
    CellSettings cells;             // cell voltages set over the modules' own
    TransferOptions transfer;       // restarts, lost acknowledgements, muted stores, saved images

    // Keep every block the history and BMS windows prepare, for historyBlocksPrepared() and
    // bmsBlocksPrepared(). The simulator turns it off: it would pile them up for as long as it runs.
    bool keepPrepared = true;
};

// One BMU behind its gateway, unit 1: every register block of the simulator in one bank. Time comes
// from `clock` (ready delays, the silence after a restart); the live values move only when the
// caller advances them (live()). Nothing here reads the wall clock when a clock is given.
class Device
{
public:
    // Throws std::invalid_argument for an unknown profile or a value out of its range. `clock` must
    // outlive the device; null: wall time.
    explicit Device(const DeviceConfig& config, const DeviceClock* clock = nullptr);

    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // The setup the configuration makes of its profile; throws std::invalid_argument as the
    // constructor does.
    static SystemSetup setupFor(const DeviceConfig& config);

    // ---- the link

    // The reply to one request frame (unit 1, function 03 or 10, good CRC, as the assembler cuts
    // them); empty when the BMU gives none: silent, a lost reply, or not a request frame at all.
    QByteArray answer(const QByteArray& request);

    // A request cut from the byte stream and its reply (empty: none).
    struct Exchange
    {
        QByteArray request;
        QByteArray reply;
    };
    // Raw bytes from the client, cut into requests by the same assembler as the TCP server's and
    // answered in order. Noise and frames with a bad CRC get no reply, as there; a fragment left
    // for RequestAssembler::StalePartialMs on the clock is dropped before new bytes are taken.
    QList<Exchange> exchange(const QByteArray& bytes);
    // The same, only the replies that go back, in order.
    QList<QByteArray> feed(const QByteArray& bytes);
    // Bytes of a request still waiting for their rest; a new connection starts without them.
    bool hasPartial() const { return m_assembler.hasPartial(); }
    void dropPartial();

    // ---- what the device holds: no side effects, nothing advances a window, a log or a store

    const SystemSetup& setup() const { return m_setup; }
    // A register as a read would return it now; nothing for unserved registers and for those whose
    // reading changes state (a window's first register, an image store's status when its reading
    // would start the new BMU image or meet a muted store).
    std::optional<quint16> peek(quint16 address) const;
    // Registers first..first + count - 1 as a read's data would carry them now, big-endian; empty
    // when one of them has no peek() value.
    QByteArray registerBytes(quint16 first, int count) const;

    // The 420-byte block module `module` (1..bmsModules()) hands out: cells 1..128, or with
    // `upperCells` the block after the KRA mode word (cells 129..256).
    QByteArray bmsBlock(int module, bool upperCells) const;
    int bmsModules() const;
    bool hasModeWord() const; // a KRA system: two rounds for more than 128 cells
    int cellsPerBms() const;
    // Every block the BMS window prepared for `module`, in order (with keepPrepared).
    QList<QByteArray> bmsBlocksPrepared(int module) const;

    int historyLogs() const; // logs besides the BMU's (source 0): one per BMS module, at most 64
    // Every 600-byte block source `source` prepared so far, in order (with keepPrepared). Each 0x8100
    // command for a source prepares its next block, whether or not the previous one was read.
    QList<QByteArray> historyBlocksPrepared(int source) const;

    // Where the two command windows stand now (selector, status, block, pages read, when ready).
    CommandWindowBlock::State historyWindow() const;
    CommandWindowBlock::State bmsWindow() const;

    // What an image store holds: the payloads of the packets it kept, and whether they make the whole
    // announced image (status 0x0000; false again once the BMU restarted into its image).
    QByteArray storedImage(ImageStore::Kind kind) const;
    bool imageComplete(ImageStore::Kind kind) const;
    // The BMU version as the identity registers say it now: major << 8 | minor of the section it runs
    // (register 0x000F high byte: 0 = A, register 0x000C; 1 = B, register 0x000D).
    quint16 runningBmuVersion() const;

    // ---- hooks for a simulation

    // The live values (0x0500..0x0518): advance them, or leave them as they are.
    LiveBlock* live() { return m_live; }
    // No reply at all for `ms` on the clock, or until setSilent(false) (which also ends a silence).
    void silence(int ms);
    void setSilent(bool silent);
    bool silent() const;
    // The next request that gets an answer takes effect, but its reply is lost.
    void loseNextReply();
    // The next `polls` status reads of a command window (history or BMS) made while it gathers a
    // block read back 0x8100, however long ago it was asked for; its window hands out no page until
    // a status read says ready.
    void setBusyPolls(int polls);

    RegisterBank& bank() { return m_bank; }
    const RegisterBank& bank() const { return m_bank; }
    const BmsInfoBlock& bmsInfo() const { return *m_bmsInfo; }

private:
    const ImageStore& store(ImageStore::Kind kind) const;
    static QList<QByteArray> preparedFor(const CommandWindowBlock& window, int selector);

    SystemSetup m_setup;
    RegisterBank m_bank;
    LiveBlock* m_live = nullptr;
    HistoryBlock* m_history = nullptr;
    BmsInfoBlock* m_bmsInfo = nullptr;
    RequestAssembler m_assembler;
    qint64 m_lastBytesMs = 0; // when bytes last came in, on the bank's clock
};
