/*
 * Runs a selector, command and paged-window exchange as a small state machine over m_status and
 * m_page. A command write asks the subclass for the block and notes the bank's time; no timer
 * runs, so gathering turns into ready only when a later read looks at the status. Reads of the
 * window's first register then step through the pages, and the last page puts the status back to
 * idle. Reads change this state, while peek() and state() derive their answers without touching
 * it.
 */
#include "commandwindow.h"

CommandWindowBlock::CommandWindowBlock(quint16 first, quint16 window, int pages, int readyDelayMs)
    : BlockHandler(first, window + WindowCount - first), m_selectorAddress(first),
      m_statusAddress(static_cast<quint16>(first + 1)), m_window(window), m_pages(pages),
      m_readyDelayMs(readyDelayMs)
{
}

bool CommandWindowBlock::delayPassed() const
{
    return bank() && bank()->nowMs() - m_commandAtMs >= m_readyDelayMs;
}

quint16 CommandWindowBlock::status()
{
    // m_heldBusy stops a window read from turning the status ready after a status read was
    // answered busy; the next status read decides afresh.
    if (m_status == Command && !m_heldBusy && delayPassed())
        m_status = Ready;
    return m_status;
}

// A read of the status register itself: the one place where a held-up BMU says it is still busy.
quint16 CommandWindowBlock::readStatus()
{
    // The short circuit matters: a held poll is taken only while a block is being gathered, so
    // idle status reads use none up.
    m_heldBusy = m_status == Command && bank() && bank()->takeBusyPoll();
    return status();
}

quint16 CommandWindowBlock::windowRegister(int index) const
{
    if (index == 0)
        return static_cast<quint16>(m_page);
    if (m_page < 1)
        return 0;
    // Page 4, index 1 starts at byte 384. Of a 420-byte block that leaves 36 bytes, registers 1 to
    // 18; the later ones read 0.
    const int at = (m_page - 1) * PageBytes + 2 * (index - 1);
    auto byte = [&](int i) { return i < m_block.size() ? static_cast<quint8>(m_block.at(i)) : 0; };
    return static_cast<quint16>(byte(at) << 8 | byte(at + 1));
}

ModbusError CommandWindowBlock::read(quint16 address, int count, QVector<quint16>& out)
{
    const int end = address + count;
    // Comes before the window step, so a read spanning both registers settles the busy hold before
    // a page can be handed out.
    if (address <= m_statusAddress && end > m_statusAddress)
        readStatus();
    // A read that takes the window's first register takes the next page of the block.
    if (address <= m_window && end > m_window) {
        if (status() == Ready && m_page < m_pages) {
            ++m_page;
            if (m_page == m_pages)
                m_status = Idle;
        } else {
            m_page = 0;
        }
    }
    for (int a = address; a < end; ++a) {
        if (a == m_selectorAddress)
            out.append(m_selector);
        else if (a == m_statusAddress)
            out.append(status());
        else if (a < m_window)
            out.append(0);
        else
            out.append(windowRegister(a - m_window));
    }
    return ModbusError::None;
}

std::optional<quint16> CommandWindowBlock::peek(quint16 address) const
{
    if (address == m_selectorAddress)
        return m_selector;
    if (address == m_statusAddress)
        return state().status;
    if (address < m_window)
        return 0;
    if (address == m_window)
        return std::nullopt;
    return windowRegister(address - m_window);
}

CommandWindowBlock::State CommandWindowBlock::state() const
{
    State state;
    state.selector = m_selector;
    state.status = m_status;
    // A status read now: held at 0x8100 while polls are held, else ready once the delay has passed.
    if (m_status == Command && !(bank() && bank()->busyPolls() > 0) && delayPassed())
        state.status = Ready;
    state.block = m_block;
    state.pagesHandedOut = m_page;
    // After the last page the status is idle, but m_page still marks the block as asked for.
    if (m_status == Command || m_status == Ready || m_page > 0)
        state.readyAtMs = m_commandAtMs + m_readyDelayMs;
    return state;
}

bool CommandWindowBlock::acceptsWrite(quint16 address, int count) const
{
    return address >= m_selectorAddress && address + count - 1 <= m_statusAddress;
}

ModbusError CommandWindowBlock::write(quint16 address, const QVector<quint16>& values)
{
    quint16 selector = m_selector;
    int command = -1;
    for (int i = 0; i < values.size(); ++i) {
        if (address + i == m_selectorAddress)
            selector = values.at(i);
        else
            command = values.at(i);
    }
    // Checked before anything is stored, so a refused write leaves the old selector and block in
    // place.
    if (command >= 0 && command != Command)
        return ModbusError::IllegalValue;
    m_selector = selector;
    if (command == Command) {
        m_page = 0;
        m_heldBusy = false;
        if (std::optional<QByteArray> block = prepareBlock(m_selector)) {
            m_block = *block;
            m_status = Command;
            m_commandAtMs = bank() ? bank()->nowMs() : 0;
            if (m_keepPrepared)
                m_prepared.append({m_selector, m_block});
        } else {
            m_block.clear();
            m_status = NothingThere;
        }
    }
    return ModbusError::None;
}
