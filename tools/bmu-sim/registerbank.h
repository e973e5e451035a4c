#pragma once

#include "deviceclock.h"

#include <QByteArray>
#include <QVector>
#include <QtGlobal>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Exception codes the BMU answers with (0 = no exception).
enum class ModbusError : quint8
{
    None = 0,
    IllegalFunction = 1,
    IllegalAddress = 2,
    IllegalValue = 3,
    DeviceFailure = 4,
};

// Largest register counts of one request, as the Modbus line allows them.
constexpr int MaxReadCount = 125;
constexpr int MaxWriteCount = 123;

class RegisterBank;

// One range of holding registers with its own behaviour. The bank hands a handler only the part of a
// request that falls into its range, so a handler never sees an address outside [first, last].
class BlockHandler
{
public:
    BlockHandler(quint16 first, int count);
    virtual ~BlockHandler() = default;

    BlockHandler(const BlockHandler&) = delete;
    BlockHandler& operator=(const BlockHandler&) = delete;

    quint16 first() const { return m_first; }
    int count() const { return m_count; }
    int last() const { return m_first + m_count - 1; }
    bool contains(int address) const { return address >= m_first && address <= last(); }

    // Appends `count` registers from `address` to `out`. May have side effects (status words,
    // data windows that advance); the bank calls it only once the whole request is known to be served.
    virtual ModbusError read(quint16 address, int count, QVector<quint16>& out) = 0;

    // Whether a write of `count` registers from `address` would be taken. Read-only by default.
    virtual bool acceptsWrite(quint16 address, int count) const;
    virtual ModbusError write(quint16 address, const QVector<quint16>& values);

    // Blocks that read a write's data as bytes rather than registers (a firmware packet whose last
    // byte has no register of its own) take it here whole; none do by default.
    virtual bool acceptsBytes(quint16 address, int count) const;
    virtual ModbusError writeBytes(quint16 address, int count, const QByteArray& data);

    // The register as a read would return it now, without side effects; nothing for registers
    // whose reading changes state.
    virtual std::optional<quint16> peek(quint16 address) const;

protected:
    // The bank the block was added to (null before): its clock and its device-wide faults.
    RegisterBank* bank() const { return m_bank; }

private:
    friend class RegisterBank;

    quint16 m_first;
    int m_count;
    RegisterBank* m_bank = nullptr;
};

// A block of plain storage: reads return what was stored; writes are taken only when writable.
class StoredBlock : public BlockHandler
{
public:
    StoredBlock(quint16 first, int count, bool writable = false);

    quint16 value(quint16 address) const;
    void setValue(quint16 address, quint16 value);
    void setBytes(quint16 address, quint8 high, quint8 low);
    // Writes ASCII text two characters per register, high byte first, padded with NUL up to `registers`.
    void setText(quint16 address, const QByteArray& text, int registers);

    ModbusError read(quint16 address, int count, QVector<quint16>& out) override;
    bool acceptsWrite(quint16 address, int count) const override;
    ModbusError write(quint16 address, const QVector<quint16>& values) override;
    std::optional<quint16> peek(quint16 address) const override;

private:
    QVector<quint16> m_values;
    bool m_writable;
};

// All holding registers of unit 1. A request may span several adjacent blocks; it is served only when
// every register it names belongs to some block, otherwise it gets "illegal data address".
class RegisterBank
{
public:
    // `clock`: where the blocks take their time from (ready delays, the silence of a restart); it must
    // outlive the bank. Null: a steady clock of the bank's own, that is wall time.
    explicit RegisterBank(const DeviceClock* clock = nullptr);

    RegisterBank(const RegisterBank&) = delete;
    RegisterBank& operator=(const RegisterBank&) = delete;

    const DeviceClock& clock() const { return *m_clock; }
    qint64 nowMs() const { return m_clock->nowMs(); }

    // Takes the block; its range must not overlap a block already added.
    BlockHandler* add(std::unique_ptr<BlockHandler> block);

    template <class Block, class... Args> Block* emplace(Args&&... args)
    {
        return static_cast<Block*>(add(std::make_unique<Block>(std::forward<Args>(args)...)));
    }

    ModbusError read(quint16 address, int count, QVector<quint16>& out);
    ModbusError write(quint16 address, const QVector<quint16>& values);
    // A write as it came in a frame: `data` holds 2 * count bytes, or one more for a block that
    // takes bytes (acceptsBytes).
    ModbusError writeBytes(quint16 address, int count, const QByteArray& data);
    std::optional<quint16> peek(quint16 address) const;
    BlockHandler* blockAt(int address) const;

    // A device that does not answer: nothing at all for `ms` (a restart) or until told otherwise, or
    // only the request being handled now (a lost reply: the request still takes effect).
    void silence(int ms);
    void setSilent(bool silent);
    bool silent() const;
    void loseReply() { m_loseReply = true; }
    bool takeLostReply();

    // A BMU that takes longer than usual: the next `polls` reads of a command window's status register,
    // made while that window gathers a block, read back "still gathering" whatever the time.
    void holdBusy(int polls) { m_busyPolls = std::max(0, polls); }
    int busyPolls() const { return m_busyPolls; }
    bool takeBusyPoll();

private:
    // Splits [address, address + count) into per-block pieces; false when a register is not served.
    bool pieces(int address, int count, std::vector<std::pair<BlockHandler*, int>>& out) const;

    std::vector<std::unique_ptr<BlockHandler>> m_blocks; // sorted by first register
    SteadyClock m_ownClock;
    const DeviceClock* m_clock;
    qint64 m_silentUntilMs = -1; // on m_clock; -1: not silent
    bool m_silentForGood = false;
    bool m_loseReply = false;
    int m_busyPolls = 0;
};
