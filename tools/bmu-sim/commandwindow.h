#pragma once

#include "registerbank.h"

#include <QByteArray>
#include <QList>

#include <optional>

// A selector, a command-and-status register and a paged data window, as the BMU offers them for
// its history logs and for the information of its BMS modules:
//   first        selector (which log, which module)
//   first + 1    command 0x8100 asks for the block of the selector; reads back 0x8100 while the BMU
//                gathers it, 0x8801 once it is ready, 0x8802 when the selector names nothing
//   window       65 registers: a page number (1..pages, 0 = nothing to read), then 128 bytes of the
//                block; each read of the window's first register hands out the next page
// The block is ready the ready delay after its command, on the clock of the bank the window is in.
class CommandWindowBlock : public BlockHandler
{
public:
    static constexpr quint16 Command = 0x8100;
    static constexpr quint16 Ready = 0x8801;
    static constexpr quint16 NothingThere = 0x8802;
    static constexpr quint16 Idle = 0x0000;
    static constexpr int WindowCount = 0x41;
    static constexpr int PageBytes = 128;

    // Where the exchange stands, as the BMU sees it; taken without side effects.
    struct State
    {
        quint16 selector = 0;
        quint16 status = Idle;  // what the status register reads back now
        QByteArray block;       // the block being handed out (empty after 0x8802)
        int pagesHandedOut = 0; // pages of `block` read so far (0..pages)
        qint64 readyAtMs = -1;  // when the block is ready on the bank's clock; -1: no block asked for
    };

    // A block the window made for a command, in the order they were asked for.
    struct Prepared
    {
        quint16 selector;
        QByteArray block;
    };

    CommandWindowBlock(quint16 first, quint16 window, int pages, int readyDelayMs);

    ModbusError read(quint16 address, int count, QVector<quint16>& out) override;
    bool acceptsWrite(quint16 address, int count) const override;
    ModbusError write(quint16 address, const QVector<quint16>& values) override;
    // The selector, the status and the window's data registers; not the window's first register,
    // whose reading hands out the next page.
    std::optional<quint16> peek(quint16 address) const override;

    int pages() const { return m_pages; }
    int readyDelayMs() const { return m_readyDelayMs; }
    State state() const;

    // Keeps every block prepared from now on (off by default: a long-running simulator would pile
    // them up), for a checker to compare with what a client received.
    void keepPrepared(bool keep) { m_keepPrepared = keep; }
    const QList<Prepared>& prepared() const { return m_prepared; }

protected:
    // The block to hand out for `selector`, or nothing when the selector names no source.
    virtual std::optional<QByteArray> prepareBlock(quint16 selector) = 0;

private:
    bool delayPassed() const;
    quint16 status();
    quint16 readStatus();
    quint16 windowRegister(int index) const;

    quint16 m_selectorAddress;
    quint16 m_statusAddress;
    quint16 m_window;
    int m_pages;
    int m_readyDelayMs;
    quint16 m_selector = 0;
    quint16 m_status = Idle;
    qint64 m_commandAtMs = 0; // when the block being gathered was asked for, on the bank's clock
    bool m_heldBusy = false;  // the last status read was held at 0x8100 (RegisterBank::holdBusy)
    QByteArray m_block;       // the block being handed out
    int m_page = 0;           // pages handed out of m_block
    bool m_keepPrepared = false;
    QList<Prepared> m_prepared;
};
