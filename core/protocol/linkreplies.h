#pragma once

#include <QByteArray>
#include <QString>

#include "core/protocol/frame.h"
#include "core/protocol/registers.h"
#include "core/status/systeminfo.h"

// The shapes of the BMU's replies the gateway link steps on, and the selector requests it sends: pure
// functions of the frames (CRC checked already by the assembler).
namespace LinkReplies {

// Main information: the first read's reply gives its first 41 bytes (header included), the second
// read's data the other 40.
constexpr int MainInfoFirstBytes = 41;
constexpr int MainInfoSecondBytes = SystemInfo::Byte::MainInfoSize - MainInfoFirstBytes;
// Data bytes of the two main-information replies (0x66 and 0x19 registers).
constexpr int MainInfoFirstData = 0x66 * 2;
constexpr int MainInfoSecondData = 0x19 * 2;

// A history data-window reply: 65 registers, the first one not used; reads 1 to 4 carry 128 bytes of
// the block, read 5 the last 88.
constexpr int WindowDataBytes = 0x41 * 2;
constexpr int ChunkOffset = 5;
constexpr int ChunkBytes = 128;
constexpr int LastChunkBytes = 88;
constexpr int HistoryBlockSize = 4 * ChunkBytes + LastChunkBytes;

// Transfers: a write echo repeats the request's unit, function, register and register count.
using Frame::ReadHolding;
using Frame::WriteMultiple;
constexpr quint8 ExceptionFlag = 0x80;
using Registers::ConfirmRegisters;
constexpr int EchoHeader = 6;
constexpr int EchoSize = EchoHeader + 2;
constexpr int ExceptionSize = 5;

// A read reply carrying exactly `dataBytes` data bytes.
bool isReadReply(const QByteArray& frame, int dataBytes);
// A status word reading "ready" (88 01).
bool statusReady(const QByteArray& frame);
// The answer to a status read that says the selector names nothing (no such log or module): 88 02.
bool statusNothingThere(const QByteArray& request, const QByteArray& frame);
// The third register of a confirmation read (reply bytes 7 and 8) as hex text; "0000" means the
// device holds the complete image.
QString confirmationWord(const QByteArray& reply);
// The answer to a confirmation read: the nine registers of the start block, or the device's refusal.
// A write echo (a late acknowledgement of a packet) or a late reply to some other read is not.
bool isConfirmation(const QByteArray& reply);
// A selector write (history source or BMS module) with the command that starts the read, CRC included.
QByteArray selectorRequest(const Registers::Block& selector, int value);
// The mode word write ("PROBE" into the BMS mode registers), CRC included.
QByteArray modeWordRequest();

} // namespace LinkReplies
