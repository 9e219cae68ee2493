/*
 * Cuts a list of sends into contiguous ranges, hands all but the first to a thread pool and works
 * through the first on the calling thread. A range writes only its own results, so no lock is
 * needed. The wait at the end keeps the frame and the list in place while workers use them.
 */
#include "broadcast/parallelsender.h"

#include "broadcast/rawsocket.h"

#include <QThread>

#include <algorithm>

namespace broadcast {

namespace {

// Below this many sends per thread, handing them over costs more than it saves.
constexpr qsizetype kLeastSendsPerThread = 64;
constexpr int kMostThreads = 4;

void sendRange(const QByteArray& frame, ParallelSender::Send* begin, ParallelSender::Send* end)
{
    for (ParallelSender::Send* send = begin; send != end; ++send)
        send->result = rawsocket::sendSome(send->descriptor, frame.constData(), frame.size());
}

} // namespace

ParallelSender::ParallelSender()
{
    // The calling thread sends its share as well.
    pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, kMostThreads - 1));
}

void ParallelSender::sendAll(const QByteArray& frame, QList<Send>& sends)
{
    const qsizetype count = sends.size();
    if (count == 0)
        return;
    // With 200 sends and three pool threads, 200 / 64 gives 3 parts and a share of 67: ranges
    // 0-67, 67-134 and 134-200, the last cut short by std::min.
    const qsizetype parts =
        std::clamp<qsizetype>(count / kLeastSendsPerThread, 1, pool.maxThreadCount() + 1);
    ParallelSender::Send* all = sends.data();
    const qsizetype share = (count + parts - 1) / parts;
    for (qsizetype part = 1; part < parts; ++part) {
        ParallelSender::Send* begin = all + std::min(count, part * share);
        ParallelSender::Send* end = all + std::min(count, (part + 1) * share);
        pool.start([&frame, begin, end] { sendRange(frame, begin, end); });
    }
    sendRange(frame, all, all + std::min(count, share));
    pool.waitForDone();
}

} // namespace broadcast
