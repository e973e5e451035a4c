/*
 * Routes register reads and writes to the blocks that own the addresses, and keeps the device-wide
 * silence, busy and lost-reply states. A request has its count checked, then pieces() cuts its
 * range at the block borders, and the blocks are called in address order once every register has
 * an owner. BlockHandler supplies refusing defaults, so a subclass overrides what it supports;
 * StoredBlock adds plain memory. Stored blocks do not check addresses themselves but rely on the
 * bank handing them only their own range.
 */
#include "registerbank.h"

#include <algorithm>
#include <stdexcept>

BlockHandler::BlockHandler(quint16 first, int count) : m_first(first), m_count(count)
{
    // The sum is an int, so it cannot wrap at 16 bits: first 0xFFFF with count 1 gives 0x10000 and
    // passes, count 2 throws.
    if (count < 1 || first + count > 0x10000)
        throw std::invalid_argument("register block out of the 16-bit address space");
}

bool BlockHandler::acceptsWrite(quint16, int) const
{
    return false;
}

ModbusError BlockHandler::write(quint16, const QVector<quint16>&)
{
    return ModbusError::IllegalAddress;
}

bool BlockHandler::acceptsBytes(quint16, int) const
{
    return false;
}

ModbusError BlockHandler::writeBytes(quint16, int, const QByteArray&)
{
    return ModbusError::IllegalAddress;
}

std::optional<quint16> BlockHandler::peek(quint16) const
{
    return std::nullopt;
}

StoredBlock::StoredBlock(quint16 first, int count, bool writable)
    : BlockHandler(first, count), m_values(count, 0), m_writable(writable)
{
}

quint16 StoredBlock::value(quint16 address) const
{
    return m_values.at(address - first());
}

void StoredBlock::setValue(quint16 address, quint16 value)
{
    // Ignores m_writable, which limits only write(), so the simulator can refresh registers that
    // clients may not change.
    m_values[address - first()] = value;
}

void StoredBlock::setBytes(quint16 address, quint8 high, quint8 low)
{
    setValue(address, static_cast<quint16>(high << 8 | low));
}

void StoredBlock::setText(quint16 address, const QByteArray& text, int registers)
{
    // Text beyond 2 * registers characters is cut. "P03" over two registers gives 0x5030 and
    // 0x3300.
    for (int i = 0; i < registers; ++i) {
        const int at = 2 * i;
        const auto high = static_cast<quint8>(at < text.size() ? text.at(at) : 0);
        const auto low = static_cast<quint8>(at + 1 < text.size() ? text.at(at + 1) : 0);
        setBytes(static_cast<quint16>(address + i), high, low);
    }
}

ModbusError StoredBlock::read(quint16 address, int count, QVector<quint16>& out)
{
    const int offset = address - first();
    for (int i = 0; i < count; ++i)
        out.append(m_values.at(offset + i));
    return ModbusError::None;
}

bool StoredBlock::acceptsWrite(quint16, int) const
{
    return m_writable;
}

ModbusError StoredBlock::write(quint16 address, const QVector<quint16>& values)
{
    if (!m_writable)
        return ModbusError::IllegalAddress;
    const int offset = address - first();
    for (int i = 0; i < values.size(); ++i)
        m_values[offset + i] = values.at(i);
    return ModbusError::None;
}

std::optional<quint16> StoredBlock::peek(quint16 address) const
{
    return value(address);
}

// m_clock may point at this object's own m_ownClock, so a copied bank would depend on the clock of
// the original.
RegisterBank::RegisterBank(const DeviceClock* clock) : m_clock(clock ? clock : &m_ownClock) {}

BlockHandler* RegisterBank::add(std::unique_ptr<BlockHandler> block)
{
    // Checked before anything is stored, so a throw leaves the bank unchanged and the rejected
    // block is destroyed with its unique_ptr.
    for (const auto& other : m_blocks) {
        if (block->first() <= other->last() && other->first() <= block->last())
            throw std::invalid_argument("register blocks overlap");
    }
    // Taken before the move below empties `block`; the bank owns the handler from then on.
    BlockHandler* added = block.get();
    added->m_bank = this;
    const auto at = std::upper_bound(m_blocks.begin(), m_blocks.end(), added->first(),
                                     [](int first, const auto& b) { return first < b->first(); });
    m_blocks.insert(at, std::move(block));
    return added;
}

BlockHandler* RegisterBank::blockAt(int address) const
{
    for (const auto& block : m_blocks) {
        if (block->contains(address))
            return block.get();
    }
    return nullptr;
}

bool RegisterBank::pieces(int address, int count, std::vector<std::pair<BlockHandler*, int>>& out) const
{
    const int end = address + count;
    if (end > 0x10000)
        return false;
    // With blocks 0x00..0x65 and 0x66..0x7F, 0x10 registers from 0x60 split into 6 for the first
    // and 10 for the second. On false, `out` may already hold some pieces.
    while (address < end) {
        BlockHandler* block = blockAt(address);
        if (!block)
            return false;
        const int n = std::min(end, block->last() + 1) - address;
        out.emplace_back(block, n);
        address += n;
    }
    return true;
}

ModbusError RegisterBank::read(quint16 address, int count, QVector<quint16>& out)
{
    if (count < 1 || count > MaxReadCount)
        return ModbusError::IllegalValue;
    std::vector<std::pair<BlockHandler*, int>> parts;
    if (!pieces(address, count, parts))
        return ModbusError::IllegalAddress;

    // Collected apart so that `out` stays untouched when a later block fails.
    QVector<quint16> values;
    values.reserve(count);
    int at = address;
    for (const auto& [block, n] : parts) {
        const ModbusError error = block->read(static_cast<quint16>(at), n, values);
        if (error != ModbusError::None)
            return error;
        at += n;
    }
    out += values;
    return ModbusError::None;
}

ModbusError RegisterBank::write(quint16 address, const QVector<quint16>& values)
{
    const int count = values.size();
    if (count < 1 || count > MaxWriteCount)
        return ModbusError::IllegalValue;
    std::vector<std::pair<BlockHandler*, int>> parts;
    if (!pieces(address, count, parts))
        return ModbusError::IllegalAddress;

    // Refuse the whole write before touching anything if one of its blocks is read-only.
    int at = address;
    for (const auto& [block, n] : parts) {
        if (!block->acceptsWrite(static_cast<quint16>(at), n))
            return ModbusError::IllegalAddress;
        at += n;
    }
    // Second pass over the same pieces. A block can still return an error here, and what earlier
    // blocks took then stays written.
    at = address;
    for (const auto& [block, n] : parts) {
        const ModbusError error = block->write(static_cast<quint16>(at), values.mid(at - address, n));
        if (error != ModbusError::None)
            return error;
        at += n;
    }
    return ModbusError::None;
}

ModbusError RegisterBank::writeBytes(quint16 address, int count, const QByteArray& data)
{
    // Raw bytes go only to a block that holds the whole range; otherwise the data must be exactly
    // two bytes per register.
    BlockHandler* block = blockAt(address);
    if (block && block->contains(address + count - 1) && block->acceptsBytes(address, count))
        return block->writeBytes(address, count, data);
    if (data.size() != 2 * count)
        return ModbusError::IllegalValue;
    QVector<quint16> values;
    // The quint8 casts keep a signed char from extending its sign: bytes 01 FF must give 0x01FF,
    // not 0xFFFF.
    for (int i = 0; i < count; ++i)
        values.append(static_cast<quint16>(static_cast<quint8>(data.at(2 * i)) << 8 |
                                           static_cast<quint8>(data.at(2 * i + 1))));
    return write(address, values);
}

void RegisterBank::silence(int ms)
{
    // A later call replaces the deadline, even with an earlier one.
    m_silentUntilMs = nowMs() + ms;
}

void RegisterBank::setSilent(bool silent)
{
    // Switching silence off also ends a timed one; switching it on leaves the deadline alone.
    m_silentForGood = silent;
    if (!silent)
        m_silentUntilMs = -1;
}

bool RegisterBank::silent() const
{
    return m_silentForGood || (m_silentUntilMs >= 0 && nowMs() < m_silentUntilMs);
}

bool RegisterBank::takeBusyPoll()
{
    if (m_busyPolls == 0)
        return false;
    --m_busyPolls;
    return true;
}

bool RegisterBank::takeLostReply()
{
    // Reading the flag clears it, so one loseReply() costs one reply.
    const bool lost = m_loseReply;
    m_loseReply = false;
    return lost;
}

std::optional<quint16> RegisterBank::peek(quint16 address) const
{
    const BlockHandler* block = blockAt(address);
    return block ? block->peek(address) : std::nullopt;
}
