// The BMU's side of one request: the gateway's byte stream cut into request frames, and the reply
// the register bank gives to each.
#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

class RegisterBank;

// Cuts the byte stream of one client into request frames of unit 1: function 03 (8 bytes) and
// function 10 (9 + byte count, the byte count being twice the register count, or one more for the
// last packet of an odd-sized firmware image). Frames may arrive in
// pieces or several at once. Bytes that cannot start a frame are skipped; a complete candidate whose
// CRC fails loses only its first byte, so that a frame hidden behind line noise is still found.
class RequestAssembler
{
public:
    // The gateway forwards a frame in one burst: a fragment left this long without its rest is noise.
    static constexpr int StalePartialMs = 1000;

    struct Piece
    {
        enum Kind
        {
            Request, // a frame with a good CRC
            BadCrc,  // a candidate frame whose CRC failed (only its first byte is consumed)
            Skipped, // bytes that cannot start a frame
        };
        Kind kind;
        QByteArray bytes;
    };

    QList<Piece> feed(const QByteArray& bytes);
    bool hasPartial() const { return !m_pending.isEmpty(); }
    QByteArray takePartial();

    // Length of the frame that starts with `prefix`; 0 when more bytes are needed to tell, -1 when
    // these bytes cannot start a request.
    static int frameLength(const QByteArray& prefix);
    // Whether `frame` is one whole request frame of unit 1 with a good CRC.
    static bool isRequest(const QByteArray& frame);

private:
    QByteArray m_pending;
};

// The reply to one request frame with a good CRC: read reply, write echo or exception, CRC appended;
// empty when the BMU does not answer.
QByteArray answerRequest(RegisterBank& bank, const QByteArray& request);

// The exception reply of unit 1 to `function` with `code`, CRC appended.
QByteArray refusalReply(quint8 function, quint8 code);
