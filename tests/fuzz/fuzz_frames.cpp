// Reply reassembly: the input is cut into chunks of sizes the input itself chooses (first byte of each
// chunk). Every frame handed out must have the length replyFrameLength gives and a good CRC, nothing
// may pile up beyond one frame, and the frames, the bytes kept and the report must be the same as when
// the whole stream arrives at once (and, for the stream's first bytes, when they arrive a byte at a time).

#include "fuzzinput.h"

#include "core/protocol/frame.h"

namespace {
constexpr int LongestReply = 3 + 255 + 2;
constexpr int SingleBytesAtMost = 2048;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::quiet();
    Fuzz::Input input(data, size);

    ReplyAssembler chunked;
    ReplyAssembler::Report chunkedReport;
    QByteArray stream;
    QList<QByteArray> frames;
    while (!input.empty()) {
        const QByteArray chunk = input.chunk();
        stream += chunk;
        const QList<QByteArray> out = chunked.feed(chunk, &chunkedReport);
        for (const QByteArray& frame : out) {
            FUZZ_CHECK(replyCrcOk(frame));
            FUZZ_CHECK(replyFrameLength(frame) == frame.size());
            FUZZ_CHECK(replyFrameLength(frame.left(3)) == frame.size());
        }
        frames += out;
        FUZZ_CHECK(chunked.pendingSize() < LongestReply);
        // What is kept is the start of a reply still waiting for its last bytes.
        const QByteArray kept = stream.right(chunked.pendingSize());
        if (!kept.isEmpty()) {
            const int length = replyFrameLength(kept.left(3));
            FUZZ_CHECK(length == ReplyLength::NeedMore || length > kept.size());
        }
    }

    ReplyAssembler whole;
    ReplyAssembler::Report wholeReport;
    FUZZ_CHECK(whole.feed(stream, &wholeReport) == frames);
    FUZZ_CHECK(whole.pendingSize() == chunked.pendingSize());
    FUZZ_CHECK(wholeReport.badCrc == chunkedReport.badCrc);
    FUZZ_CHECK(wholeReport.skipped == chunkedReport.skipped);
    // A byte at a time, over the stream's start only: a feed a byte costs too much for the longest inputs.
    const QByteArray head = stream.left(SingleBytesAtMost);
    ReplyAssembler headWhole;
    ReplyAssembler::Report headReport;
    const QList<QByteArray> headFrames = headWhole.feed(head, &headReport);
    ReplyAssembler single;
    ReplyAssembler::Report singleReport;
    QList<QByteArray> singleFrames;
    for (const char c : head)
        singleFrames += single.feed(QByteArray(1, c), &singleReport);
    FUZZ_CHECK(singleFrames == headFrames);
    FUZZ_CHECK(single.pendingSize() == headWhole.pendingSize());
    FUZZ_CHECK(singleReport.badCrc == headReport.badCrc);
    FUZZ_CHECK(singleReport.skipped == headReport.skipped);

    // Length and CRC of every prefix of the raw input.
    const QByteArray raw(reinterpret_cast<const char*>(data), static_cast<int>(size));
    for (int n = 0; n <= qMin(raw.size(), 8); ++n) {
        const int length = replyFrameLength(raw.left(n));
        FUZZ_CHECK(length == ReplyLength::NeedMore || length == ReplyLength::Invalid || length >= 5);
        FUZZ_CHECK(length <= LongestReply);
    }
    replyCrcOk(raw);
    replyCrcOk(raw.left(1));
    // The clear() of a reply timeout leaves nothing behind.
    chunked.clear();
    FUZZ_CHECK(chunked.feed(QByteArray()).isEmpty());
    FUZZ_CHECK(chunked.pendingSize() == 0);
    return 0;
}
