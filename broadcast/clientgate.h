#pragma once

#include <QHash>
#include <QString>

namespace broadcast {

// How many stream clients may be open at once: in all, so that descriptors
// are left for plain requests (a scraper, a page) whatever the clients
// hold, and from one address, so that one peer cannot take them all.
class ClientGate
{
public:
    enum class Verdict
    {
        Open,
        Full,        // as many clients as there is room for
        AddressFull, // as many from this address as one may have
    };

    // No limit unless set.
    void setMaxClients(qint64 count) { maxClients = count; }
    // 0: none.
    void setMaxPerAddress(int count) { maxPerAddress = count; }
    qint64 clientLimit() const { return maxClients; }
    int perAddressLimit() const { return maxPerAddress; }

    // Whether one more client from `address` may open.
    Verdict verdict(const QString& address) const;
    // A client from `address` has opened, or has stopped being one.
    void opened(const QString& address);
    void left(const QString& address);

    qint64 clients() const { return open; }

private:
    qint64 maxClients = -1; // none
    int maxPerAddress = 0;
    qint64 open = 0;
    QHash<QString, int> byAddress;
};

} // namespace broadcast
