#pragma once

#include "registerbank.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <optional>

// A selector, a command-and-status register and a paged data window, as the BMU offers them for
// its history logs and for the information of its BMS modules:
//   first        selector (which log, which module)
//   first + 1    command 0x8100 asks for the block of the selector; reads back 0x8100 while the BMU
//                gathers it, 0x8801 once it is ready, 0x8802 when the selector names nothing
//   window       65 registers: a page number (1..pages, 0 = nothing to read), then 128 bytes of the
//                block; each read of the window's first register hands out the next page
class CommandWindowBlock : public BlockHandler
{
public:
    static constexpr quint16 Command = 0x8100;
    static constexpr quint16 Ready = 0x8801;
    static constexpr quint16 NothingThere = 0x8802;
    static constexpr quint16 Idle = 0x0000;
    static constexpr int WindowCount = 0x41;
    static constexpr int PageBytes = 128;

    CommandWindowBlock(quint16 first, quint16 window, int pages, int readyDelayMs);

    ModbusError read(quint16 address, int count, QVector<quint16>& out) override;
    bool acceptsWrite(quint16 address, int count) const override;
    ModbusError write(quint16 address, const QVector<quint16>& values) override;

protected:
    // The block to hand out for `selector`, or nothing when the selector names no source.
    virtual std::optional<QByteArray> prepareBlock(quint16 selector) = 0;

private:
    quint16 status();
    quint16 windowRegister(int index) const;

    quint16 m_selectorAddress;
    quint16 m_statusAddress;
    quint16 m_window;
    int m_pages;
    int m_readyDelayMs;
    quint16 m_selector = 0;
    quint16 m_status = Idle;
    QElapsedTimer m_sinceCommand;
    QByteArray m_block; // the block being handed out
    int m_page = 0;     // pages handed out of m_block
};
