// Large opening requests: the real agent with 1000 loopback connections that
// each send a browser's request carrying 48 KB of cookies, all but its last
// blank line, and wait there, as requests that arrive slowly do. What the
// agent holds for them meanwhile, and once they are all finished and open.
//
//   bench_largerequests [--agent PATH] [--clients N]
#include "benchfigures.h"
#include "benchprocess.h"
#include "clientframes.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace {

constexpr qsizetype kCookieBytes = 48 * 1024;

// Gives back the exit status, so that main can print the reason and return it in one step.
int fail(const char* why)
{
    std::fprintf(stderr, "bench_largerequests: %s\n", why);
    return 1;
}

// One client's socket and its buffers. Nothing closes fd when the struct goes away; main does that
// after the last reading.
struct Connection
{
    int fd = -1;
    // Bytes still to go out. pump() removes them from the front as the kernel accepts them, so a
    // partial send resumes at the right place.
    QByteArray unsent;
    QByteArray received;
};

// Returns a connected descriptor that the caller must close, or -1. The connect itself blocks, so
// the connection is established on return; only then is the socket made non-blocking, which pump()
// needs to serve all connections from one thread.
int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Sends what each connection has left and reads what has come, until all
// is sent and done() holds, or timeoutMs passes.
bool pump(std::vector<Connection>& connections, const std::function<bool()>& done, int timeoutMs)
{
    // The condition given to waitFor does the actual work: each time it is evaluated, it makes one
    // pass over all connections.
    return bench::waitFor(
        [&] {
            bool allSent = true;
            char buffer[4096];
            for (Connection& c : connections) {
                while (!c.unsent.isEmpty()) {
                    const ssize_t n =
                        ::send(c.fd, c.unsent.constData(), size_t(c.unsent.size()), MSG_NOSIGNAL);
                    // Stops on a full socket buffer and on an error alike, leaving the rest for
                    // the next pass. A connection that stays broken keeps its unsent bytes, so the
                    // pump then ends by its timeout. MSG_NOSIGNAL turns a closed peer into such an
                    // error instead of a SIGPIPE that would end the benchmark.
                    if (n <= 0)
                        break;
                    c.unsent.remove(0, n);
                }
                allSent = allSent && c.unsent.isEmpty();
                // At most 4096 bytes per connection and pass; anything more waits for the next
                // one. Having nothing to read is normal here and is ignored.
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                if (n > 0)
                    c.received.append(buffer, n);
            }
            // done() isn't called while any connection still has bytes to send.
            return allSent && done();
        },
        timeoutMs);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    bench::takeAgentArgument(args);
    int clients = 1000;
    const qsizetype at = args.indexOf(QStringLiteral("--clients"));
    // Index 0 is the program's own name, so a match there doesn't count.
    if (at > 0 && at + 1 < args.size())
        clients = args.at(at + 1).toInt();
    if (clients <= 0)
        return fail("--clients needs a positive count");
    if (raiseOwnOpenFileLimit() < quint64(2 * clients + 200))
        return fail("the limit on open descriptors is too low");

    QTemporaryDir dir;
    if (!dir.isValid())
        return fail("no temporary directory");
    AgentProcess agent;
    quint16 port = 0;
    // Every client comes from 127.0.0.1: no limit per address.
    if (!bench::startAgent(agent, dir.filePath(QStringLiteral("agent.log")),
                           {QStringLiteral("-i"), QStringLiteral("1000"),
                            QStringLiteral("--max-clients-per-address"), QStringLiteral("0")},
                           port))
        return fail("the agent did not start listening");
    bench::runFor(1500);
    // The baseline, read before the first client connects; the memory held per client is the
    // growth from here.
    const bench::ProcessUsage idle = bench::processUsage(agent.pid());

    const QByteArray request = chromiumRequest(kCookieBytes);
    std::vector<Connection> connections(static_cast<size_t>(clients));
    for (Connection& c : connections) {
        c.fd = connectTo(port);
        if (c.fd < 0)
            return fail("could not connect");
        // Leaves out the final CR LF, the blank line that ends the headers. The agent has all the
        // cookies by then but can't yet treat the request as complete.
        c.unsent = request.chopped(2);
    }
    if (!pump(
            connections, [] { return true; }, 30000))
        return fail("the requests did not go out");
    // Time for the agent to read what was sent.
    bench::runFor(2000);
    const bench::ProcessUsage waiting = bench::processUsage(agent.pid());

    // The two bytes held back. The first pump succeeded, so every unsent buffer is empty and
    // nothing is overwritten.
    for (Connection& c : connections)
        c.unsent = "\r\n";
    int upgraded = 0;
    // The result isn't checked: after a timeout the figures are still printed, and the count in
    // upgraded decides the exit status.
    pump(
        connections,
        [&] {
            // Counted afresh on each pass, because received keeps all earlier bytes and a running
            // total would count the same answers again.
            upgraded = 0;
            for (const Connection& c : connections)
                upgraded += c.received.startsWith("HTTP/1.1 101 ");
            return upgraded == clients;
        },
        30000);
    bench::runFor(1500);
    const bench::ProcessUsage open = bench::processUsage(agent.pid());
    for (Connection& c : connections)
        ::close(c.fd);
    agent.stop();
    if (!idle.valid || !waiting.valid || !open.valid)
        return fail("could not read /proc of the agent");

    BenchFigures figures(QStringLiteral("largerequests"));
    figures.add("clients", clients, "count", {}, "each with 48 KB of cookies");
    figures.add("request_bytes", double(request.size()), "bytes", {}, "one whole request");
    figures.add("agent_idle_rss_mib", idle.rssKiB / 1024.0, "MiB", {}, "VmRSS, nobody connected");
    figures.add("agent_waiting_rss_mib", waiting.rssKiB / 1024.0, "MiB", {},
                "all requests short of their blank line");
    // Growth over the idle reading, shared among the clients: 8000 KiB more with 1000 clients is 8
    // KiB each. Holding every request whole would take at least 48.
    figures.add("waiting_kib_per_client", double(waiting.rssKiB - idle.rssKiB) / clients, "KiB",
                "<= 8", "held per unfinished request");
    figures.add("upgraded", upgraded, "count", QString::number(clients), "got 101 once finished");
    figures.add("agent_open_rss_mib", open.rssKiB / 1024.0, "MiB", {}, "VmRSS, all open");
    // The peak since the agent started, so this last reading also covers the time when the
    // requests were unfinished.
    figures.add("agent_hwm_mib", open.hwmKiB / 1024.0, "MiB", {}, "VmHWM");
    figures.print();
    return upgraded == clients ? 0 : 1;
}
