// The simulated gateway and BMU as one object: the register blocks put together as the simulator's
// options ask, and the questions a checker asks of them.
#include "device.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr int SerialLength = 19;
constexpr int MaxDelayMs = 600000;

[[noreturn]] void refuse(const QString& message)
{
    throw std::invalid_argument(message.toStdString());
}

// Both ends are allowed values.
void checkRange(const char* name, int value, int min, int max)
{
    if (value < min || value > max)
        refuse(
            QStringLiteral("%1 wants %2..%3, not %4").arg(QLatin1String(name)).arg(min).arg(max).arg(value));
}

} // namespace

// Throws before any register block exists, since the constructor calls it from its initialiser
// list. m_setup must stay declared ahead of m_bank to keep that order.
SystemSetup Device::setupFor(const DeviceConfig& config)
{
    const BatteryProfile* profile = findProfile(config.profile);
    if (!profile)
        refuse(QStringLiteral("unknown profile \"%1\" (one of %2)")
                   .arg(config.profile, profileNames().join(QStringLiteral(", "))));
    SystemSetup setup = SystemSetup::fromProfile(*profile);
    // As the options: on low voltage only the count that is used is checked.
    const int limit = setup.countLimit();
    // With low voltage and bms 4, a modules value of 300 passes here, because the BMS count is the
    // one that applies.
    if (profile->highVoltage || config.bms == 0)
        checkRange("modules", config.modules, 0, limit);
    checkRange("bms", config.bms, 0, limit);
    setup.setCounts(config.modules, config.bms);
    if (config.serial) {
        const QByteArray& serial = *config.serial;
        // The cast is needed where char is signed: byte 0xE9 would be negative there and pass as
        // ASCII.
        const bool ascii =
            std::all_of(serial.begin(), serial.end(), [](char c) { return static_cast<quint8>(c) < 0x80; });
        if (serial.size() > SerialLength || !ascii)
            refuse(QStringLiteral("serial wants at most %1 ASCII characters").arg(SerialLength));
        setup.serial = serial;
    }
    // value_or() keeps an explicit 0 apart from an unset option, so grid 0 selects off grid
    // instead of falling back to the profile.
    setup.inverter = config.inverter.value_or(setup.inverter);
    setup.grid = config.grid.value_or(setup.grid);
    setup.phase = config.phase.value_or(setup.phase);
    setup.warnings = config.warnings;
    setup.seed = config.seed;
    return setup;
}

Device::Device(const DeviceConfig& config, const DeviceClock* clock)
    : m_setup(setupFor(config)), m_bank(clock)
{
    checkRange("historyDelayMs", config.historyDelayMs, 0, MaxDelayMs);
    checkRange("bmsDelayMs", config.bmsDelayMs, 0, MaxDelayMs);
    for (int source : config.emptyLogs)
        checkRange("emptyLogs", source, 0, HistoryBlock::MaxSources);

    // In the order the simulator always put them together: the image stores find the BMU's versions
    // in the main blocks.
    m_live = installMainBlocks(m_bank, m_setup);
    m_history =
        installHistoryBlocks(m_bank, m_setup, HistorySettings{config.historyDelayMs, config.emptyLogs});
    installImageStores(m_bank, config.transfer);
    m_bmsInfo =
        installBmsBlocks(m_bank, m_setup, BmsSettings{config.bmsDelayMs, config.bmsWarnings, config.cells});
    // Set before any request can arrive, so the first prepared block is already kept or left out
    // as configured.
    m_history->keepPrepared(config.keepPrepared);
    m_bmsInfo->keepPrepared(config.keepPrepared);
    m_lastBytesMs = m_bank.nowMs();
}

// Bypasses the assembler, so a fragment that exchange() is still holding stays there untouched.
QByteArray Device::answer(const QByteArray& request)
{
    if (!RequestAssembler::isRequest(request))
        return QByteArray();
    return answerRequest(m_bank, request);
}

QList<Device::Exchange> Device::exchange(const QByteArray& bytes)
{
    const qint64 now = m_bank.nowMs();
    // Must run before feed(), or an old fragment would be joined to the front of the new request
    // and spoil it. The age counts from the previous call, not from the fragment's first byte, so
    // a slowly arriving request survives as long as each gap stays short.
    if (m_assembler.hasPartial() && now - m_lastBytesMs >= RequestAssembler::StalePartialMs)
        m_assembler.takePartial();
    m_lastBytesMs = now;

    QList<Exchange> exchanges;
    for (const RequestAssembler::Piece& piece : m_assembler.feed(bytes)) {
        // Skipped bytes and bad-CRC pieces leave no exchange at all, while a request the BMU
        // ignores is still listed, with an empty reply.
        if (piece.kind == RequestAssembler::Piece::Request)
            exchanges.append({piece.bytes, answerRequest(m_bank, piece.bytes)});
    }
    return exchanges;
}

QList<QByteArray> Device::feed(const QByteArray& bytes)
{
    QList<QByteArray> replies;
    for (const Exchange& answered : exchange(bytes)) {
        if (!answered.reply.isEmpty())
            replies.append(answered.reply);
    }
    return replies;
}

void Device::dropPartial()
{
    m_assembler.takePartial();
}

std::optional<quint16> Device::peek(quint16 address) const
{
    return m_bank.peek(address);
}

QByteArray Device::registerBytes(quint16 first, int count) const
{
    QByteArray bytes;
    // The int counter can pass 0xFFFF where a quint16 would wrap to 0. With first 0xFFFF and count
    // 2, the second step is 0x10000 and the whole result is empty, not a partial one.
    for (int address = first; address < first + count; ++address) {
        if (address > 0xFFFF)
            return QByteArray();
        const std::optional<quint16> value = m_bank.peek(static_cast<quint16>(address));
        if (!value)
            return QByteArray();
        bytes.append(static_cast<char>(*value >> 8));
        bytes.append(static_cast<char>(*value & 0xFF));
    }
    return bytes;
}

QByteArray Device::bmsBlock(int module, bool upperCells) const
{
    return m_bmsInfo->moduleBlock(module, upperCells);
}

int Device::bmsModules() const
{
    return m_bmsInfo->modules();
}

bool Device::hasModeWord() const
{
    return m_bmsInfo->hasModeWord();
}

int Device::cellsPerBms() const
{
    return BmsModuleData::cellCount(m_setup);
}

// Filters the window's log by the selector each block was asked for with, keeping command order.
// The log grows only while keepPrepared is on, so otherwise the list is empty.
QList<QByteArray> Device::preparedFor(const CommandWindowBlock& window, int selector)
{
    QList<QByteArray> blocks;
    for (const CommandWindowBlock::Prepared& prepared : window.prepared()) {
        if (prepared.selector == selector)
            blocks.append(prepared.block);
    }
    return blocks;
}

QList<QByteArray> Device::bmsBlocksPrepared(int module) const
{
    return preparedFor(*m_bmsInfo, module);
}

int Device::historyLogs() const
{
    return m_history->bmsLogs();
}

QList<QByteArray> Device::historyBlocksPrepared(int source) const
{
    return preparedFor(*m_history, source);
}

CommandWindowBlock::State Device::historyWindow() const
{
    return m_history->state();
}

CommandWindowBlock::State Device::bmsWindow() const
{
    return m_bmsInfo->state();
}

// The cast has no run-time check, so this relies on the constructor having installed the image
// stores.
const ImageStore& Device::store(ImageStore::Kind kind) const
{
    // The block at a store's first register is that store: installImageStores put it there.
    return *static_cast<const ImageStore*>(m_bank.blockAt(ImageStore::firstRegister(kind)));
}

QByteArray Device::storedImage(ImageStore::Kind kind) const
{
    return store(kind).image();
}

bool Device::imageComplete(ImageStore::Kind kind) const
{
    return store(kind).complete();
}

quint16 Device::runningBmuVersion() const
{
    // If 0x000F reads 0x0100, the high byte is 1 and the version comes from 0x000D. A register
    // without a peek value counts as 0, which selects section A here and gives version 0 below.
    const quint16 sections = m_bank.peek(0x000F).value_or(0);
    return m_bank.peek((sections >> 8) != 0 ? 0x000D : 0x000C).value_or(0);
}

void Device::silence(int ms)
{
    m_bank.silence(ms);
}

void Device::setSilent(bool silent)
{
    m_bank.setSilent(silent);
}

bool Device::silent() const
{
    return m_bank.silent();
}

// The loss is applied in answerRequest() after the bank has handled the request, so a write sticks
// although the client hears nothing.
void Device::loseNextReply()
{
    m_bank.loseReply();
}

// The count lives in the bank, so the history and BMS windows draw on the same one.
void Device::setBusyPolls(int polls)
{
    m_bank.holdBusy(polls);
}
