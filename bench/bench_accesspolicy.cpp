// How long the access decision takes for a token that is right, wrong in its
// first byte, wrong in its last byte, of another length, or missing: the
// comparison must not tell a guess that is nearly right from one that is not.
#include "benchfigures.h"
#include "broadcast/accesspolicy.h"

#include <QElapsedTimer>

#include <algorithm>
#include <vector>

namespace {

using broadcast::Access;
using broadcast::AccessPolicy;
using broadcast::AccessRequest;

// Nanoseconds per decision over perRound decisions.
double perCallNs(const AccessPolicy& policy, const AccessRequest& request, int perRound,
                 int& allowed)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < perRound; ++i)
        allowed += policy.decide(request) == Access::Allowed;
    return double(timer.nsecsElapsed()) / perRound;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

AccessRequest withBearer(const QByteArray& token)
{
    return AccessRequest{"/", "127.0.0.1:50557", {}, {"Bearer " + token}};
}

} // namespace

int main()
{
    const QByteArray token = "q8Jd0Zk3vW1xY7nP4sT6uR2mL9cB5aE0hG3fK8jD1oQ=";
    AccessPolicy policy;
    policy.setToken(token);

    QByteArray firstWrong = token;
    firstWrong[0] = 'X';
    QByteArray lastWrong = token;
    lastWrong[lastWrong.size() - 1] = 'X';
    struct Case
    {
        const char* name;
        AccessRequest request;
        std::vector<double> ns;
    };
    std::vector<Case> cases = {
        {"right", withBearer(token), {}},
        {"wrong_first_byte", withBearer(firstWrong), {}},
        {"wrong_last_byte", withBearer(lastWrong), {}},
        {"shorter", withBearer(token.left(8)), {}},
        {"missing", AccessRequest{"/", "127.0.0.1:50557", {}, {}}, {}},
    };

    // Interleaved rounds, so that a busy moment hits every case alike.
    int allowed = 0;
    for (int round = 0; round < 41; ++round) {
        for (Case& c : cases)
            c.ns.push_back(perCallNs(policy, c.request, 2000, allowed));
    }

    BenchFigures figures(QStringLiteral("accesspolicy"));
    for (const Case& c : cases)
        figures.add(QStringLiteral("decide_%1").arg(QLatin1String(c.name)), median(c.ns),
                    QStringLiteral("ns"));
    const double first = median(cases[1].ns);
    const double last = median(cases[2].ns);
    figures.add(QStringLiteral("last_vs_first_wrong_byte"), last / first, QStringLiteral("x"),
                QStringLiteral("1 +- 0.05"), QStringLiteral("equal-length guesses take alike"));
    figures.print();
    // Only the right token got in, every time.
    return allowed == 41 * 2000 ? 0 : 1;
}
