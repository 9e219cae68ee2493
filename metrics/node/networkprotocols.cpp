/*
 * Collects protocol counters from two text layouts and writes them as families. Both readers cut
 * out protocol, field and value and hand them to keep(), which joins the name, filters it and
 * stores the number; addFamilies() then walks the stored list. The set of names lives in the
 * object, so tables read one after another share it and the order of reading decides which value
 * stands.
 */
#include "metrics/node/networkprotocols.h"

#include "metrics/node/networkfields.h"

namespace metrics::node {

namespace {

bool isOneOf(QByteArrayView field, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (field == QByteArrayView(name))
            return true;
    return false;
}

} // namespace

// The suffix test comes before the split, so "UdpLite_InErrors" passes though UdpLite is not among
// the protocols below.
bool isDefaultProtocolField(QByteArrayView name)
{
    // Any protocol's input errors.
    if (name.endsWith("_InErrors") || name.endsWith("_InErrs"))
        return true;
    const qsizetype split = name.indexOf('_');
    if (split < 0)
        return false;
    const QByteArrayView protocol = name.first(split);
    const QByteArrayView field = name.sliced(split + 1);
    if (protocol == "Ip")
        return field == "Forwarding";
    if (protocol == "Ip6" || protocol == "IpExt")
        return isOneOf(field, {"InOctets", "OutOctets"});
    if (protocol == "Icmp" || protocol == "Icmp6")
        return isOneOf(field, {"InMsgs", "OutMsgs"});
    if (protocol == "TcpExt")
        return field.startsWith("Listen") || field.startsWith("Syncookies") ||
               isOneOf(field, {"TCPSynRetrans", "TCPTimeouts"});
    if (protocol == "Tcp")
        return isOneOf(field, {"ActiveOpens", "InSegs", "OutSegs", "OutRsts", "PassiveOpens",
                               "RetransSegs", "CurrEstab"});
    if (protocol == "Udp" || protocol == "Udp6")
        return isOneOf(field,
                       {"InDatagrams", "OutDatagrams", "NoPorts", "RcvbufErrors", "SndbufErrors"});
    return false;
}

void ProtocolCounters::keep(QByteArrayView protocol, QByteArrayView field, QByteArrayView value)
{
    // Built in a member so that names turned down can reuse its buffer. A kept name is shared with
    // seen and counters, whose bytes stay as they are when this one is next changed.
    name.resize(0);
    name.append(protocol);
    name.append('_');
    name.append(field);
    if (!isDefaultProtocolField(name) || seen.contains(name))
        return;
    // A value that is no number leaves the name unseen, so a later line can still give it.
    const std::optional<double> number = decimalNumber(value);
    if (!number)
        return;
    seen.insert(name);
    counters.append(Counter{name, *number});
}

void ProtocolCounters::readTable(QByteArrayView text)
{
    // A line of names waits for the next line: the values when it starts
    // with the same "Proto:", else names of its own.
    QByteArrayView line, names;
    qsizetype namesColon = -1;
    while (nextLine(text, line)) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 1) {
            namesColon = -1;
            continue;
        }
        // The colon is part of the comparison, so "Ip:" does not pair with "IpExt:". The test for
        // -1 must come first: with no names waiting the prefix would be empty, and any line starts
        // with that.
        if (namesColon < 0 || !line.startsWith(names.first(namesColon + 1))) {
            names = line;
            namesColon = colon;
            continue;
        }
        const QByteArrayView protocol = names.first(namesColon);
        QByteArrayView fields = names.sliced(namesColon + 1);
        QByteArrayView values = line.sliced(colon + 1);
        QByteArrayView field, value;
        // Names and values are matched by place, up to the end of the shorter line.
        while (nextField(fields, field) && nextField(values, value))
            keep(protocol, field, value);
        // The pair is used up; a third line with the same "Proto:" is taken as names again.
        namesColon = -1;
    }
}

void ProtocolCounters::readIpv6(QByteArrayView text)
{
    QByteArrayView line;
    while (nextLine(text, line)) {
        QByteArrayView key, value, extra;
        if (!nextField(line, key) || !nextField(line, value) || nextField(line, extra))
            continue;
        const qsizetype six = key.indexOf('6');
        if (six < 1 || six + 1 == key.size())
            continue;
        // With six at 2, "Ip6InOctets" becomes "Ip6" and "InOctets", which keep() joins as
        // "Ip6_InOctets".
        keep(key.first(six + 1), key.sliced(six + 1), value);
    }
}

void ProtocolCounters::addFamilies(MetricFamilies& out) const
{
    for (const Counter& counter : counters) {
        // Untyped, as node_exporter has them: some are gauges
        // (Tcp_CurrEstab, Ip_Forwarding), and none is named as a counter.
        QByteArray help = "Statistic " + counter.name + '.';
        // Takes out the underscore keep() put in: "Tcp_RetransSegs" reads "Statistic
        // TcpRetransSegs."
        help.remove(help.indexOf('_'), 1);
        addFamily(out, "netstat_" + counter.name, help, MetricType::Untyped).add(counter.value);
    }
}

} // namespace metrics::node
