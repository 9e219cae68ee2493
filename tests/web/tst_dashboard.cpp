/*
 * Runs the agent's dashboard page in a headless Chromium and checks what it renders against the
 * agent's own stream or against readings substituted on the way in. Each case starts its own agent
 * on a free port and opens a tab through openDashboard, which switches on DevTools events and
 * installs scripts before navigating. Cases then poll the rendered document until an expected
 * state shows, and closePage returns the tab's uncaught exceptions. One browser serves the whole
 * run and keeps a single event list for its tabs, so the helpers that search that list filter by
 * session.
 */
#include "agentprocess.h"
#include "freeport.h"
#include "headlesschromium.h"
#include "recordingclient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <QtTest>

#include <memory>

namespace {

// The agent samples every 250 ms.
const QStringList kInterval{QStringLiteral("-i"), QStringLiteral("250")};
// Bounds, not delays: generous for a machine whose cores are all busy.
constexpr int kWaitMs = 60000;

// What the page shows, read from the rendered document.
const QString kReadPage = QStringLiteral(R"JS((() => {
  const text = (id) => document.getElementById(id).textContent;
  const rows = (id) => [...document.querySelectorAll("#" + id + " .item")].map((e) => e.innerText);
  return {
    host: text("host"), cores: text("core-count"), os: text("os"),
    status: document.getElementById("status").className, statusText: text("status"),
    coreCells: document.querySelectorAll("#cores .core").length,
    cpuTotal: text("cpu-total"), cpuTemp: text("cpu-temp"), seq: text("seq"),
    memUsed: text("mem-used"), swap: text("swap-used"), uptime: text("uptime"),
    processes: text("processes"),
    gpus: rows("gpu-items"), disks: rows("disk-items"), nets: rows("net-items"),
    volumes: rows("volume-items"),
  };
})())JS");

// Runs before the page's own script: every message the page receives from
// the agent passes through rewrite(message) on its way in. The agent's real
// stream, with chosen readings changed, so that the page meets readings this
// machine does not offer.
QString rewritingMessages(const QString& rewrite)
{
    // The subclass overrides just the onmessage setter, so a handler assigned to that property
    // gets a rebuilt event whose data has been parsed, rewritten and serialised again. A listener
    // added with addEventListener would see the agent's message unchanged. The rewrite must return
    // the message on each path, since its result is what gets serialised. It is inserted as a
    // JavaScript function expression in place of %1.
    return QStringLiteral(R"JS((() => {
  const rewrite = %1;
  const Real = window.WebSocket;
  window.WebSocket = class extends Real {
    set onmessage(handler) {
      super.onmessage = (e) => handler(new MessageEvent("message",
        { data: JSON.stringify(rewrite(JSON.parse(e.data))) }));
    }
  };
})())JS")
        .arg(rewrite);
}

// The hello and the samples name the same GPU, so both kinds of message agree on it. The GPU list
// is replaced, while the disk and the interface are appended to the machine's real ones; a case
// must therefore find those two by name and not by position. Readings not touched here stay real.
const QString kNullReadings = QStringLiteral(R"JS((m) => {
  const gpu = { index: 0, name: "Stand-in GPU", vendor: "nvidia", integrated: false,
                mem_total_bytes: null };
  if (m.type === "hello") { m.gpus = [gpu]; return m; }
  m.cpu.temp_c = null;
  m.memory.swap_total_bytes = null;
  m.memory.swap_used_bytes = null;
  m.system.uptime_s = null;
  m.gpus = [Object.assign({}, gpu, { util_pct: null, mem_used_bytes: null, temp_c: null,
                                     power_w: null })];
  m.disks.devices.push({ name: "nulldisk", read_bytes_per_s: null, write_bytes_per_s: null,
                         busy_pct: null });
  m.network.push({ name: "nullnet", rx_bytes_per_s: null, tx_bytes_per_s: null });
  return m;
})JS");

// Sizes are built with shifts that stay inside JavaScript's signed 32 bits: 1 << 30 is 1 GiB, and
// for the second volume 1 << 29 is 512 MiB, hence its 50 percent, with 400 << 20 being 400 MiB.
// Interfaces whose index is a multiple of 8 get the long name, the others a short one, so 8 of the
// 64 test the width. Cores alternate between 0.5 and 100 percent, the latter being the widest
// figure to fit.
const QString kBigHost = QStringLiteral(R"JS((m) => {
  if (m.type === "hello") { m.logical_cores = 128; return m; }
  m.cpu.cores = Array.from({ length: 128 }, (_, i) => ({ id: i, pct: i % 2 ? 100 : 0.5, mhz: 3500 }));
  m.network = Array.from({ length: 64 }, (_, i) => ({
    name: (i % 8 ? "veth" : "enp129s0f1np1v") + i, rx_bytes_per_s: 1024 * 1024 * 1024 * 37.5,
    tx_bytes_per_s: i * 1000 }));
  // Two volumes on one mount point (a mount over another) are both shown.
  m.disks.volumes = Array.from({ length: 2 }, (_, i) => ({ mount: "/srv", device: "/dev/sd" + i,
    fs: "ext4", total_bytes: 1 << 30, used_bytes: i << 29, pct: i * 50 }));
  // The second tells what is left for users (blocks kept for root), the
  // first comes from an agent that does not.
  m.disks.volumes[1].available_bytes = 400 << 20;
  return m;
})JS");

// Values are chosen so that rounding and unit steps show in the text. 1610612736 of 8589934592
// bytes is 1.5 of 8 GiB, or 18.75 percent; 1023 stays just below the first step to KiB and 1536 is
// one and a half of them. The uptime is spelled out as 2 days, 3 hours, 4 minutes and 5 seconds.
// The device list is replaced, so exactly one disk remains.
const QString kKnownReadings = QStringLiteral(R"JS((m) => {
  const gpu = { index: 1, name: "Stand-in GPU", vendor: "amd", integrated: false,
                mem_total_bytes: 8589934592 };
  if (m.type === "hello") { m.gpus = [gpu]; return m; }
  m.cpu.temp_c = 61.04;
  m.cpu.load_avg = [0.5, 12, 3.14159];
  m.system.uptime_s = 2 * 86400 + 3 * 3600 + 4 * 60 + 5;
  m.gpus = [Object.assign({}, gpu, { util_pct: 37.5, mem_used_bytes: 1610612736, temp_c: 70,
                                     power_w: 12.34 })];
  m.disks.devices = [{ name: "sdz", read_bytes_per_s: 1023, write_bytes_per_s: 1536,
                       busy_pct: 100 }];
  return m;
})JS");

// A fan, a sensor and an input each raise their alarm; the others do not,
// or have none to tell.
const QString kLaptopHardware = QStringLiteral(R"JS((m) => {
  if (m.type !== "sample") return m;
  m.fans = [{ alarm: false, name: "thinkpad fan1", rpm: 2900, min_rpm: null, max_rpm: 5800 },
            { alarm: true, name: "nct6798 fan2", rpm: 0, min_rpm: 300, max_rpm: null }];
  m.batteries = [{ name: "BAT0", charge_pct: 81.3, state: "not_charging", power_w: 0,
                   time_to_empty_s: null, time_to_full_s: null, cycles: 212, health_pct: 87.7 }];
  m.temperatures = [{ alarm: null, name: "k10temp Tctl", temp_c: 61.5 },
                    { alarm: false, name: "nvme Composite", temp_c: null },
                    { alarm: true, name: "acpitz temp1", temp_c: 97 }];
  m.electrical = [
    { alarm: false, kind: "voltage", name: "nct6798 Vcore", value: 1.184 },
    { alarm: true, kind: "voltage", name: "nct6798 +12V", value: 10.8 },
    { alarm: null, kind: "voltage", name: "nct6798 Vbat", value: null },
    { alarm: null, kind: "voltage", name: "ina3221 CH1", value: 5.02 },
    { alarm: false, kind: "current", name: "ina3221 CH1", value: 0.457 },
    { alarm: null, kind: "power", name: "amdgpu PPT", value: 35.25 },
    { alarm: null, kind: "energy", name: "amdgpu energy1", value: 123456.789 }];
  m.power = { on_mains: true, cpu_package_w: 12.34, system_w: null };
  return m;
})JS");

// What the fans, battery, sensors and electrical cards show, and whether
// they are there; of each card, the items that show an alarm, and whether
// the card itself is marked.
const QString kReadHardware = QStringLiteral(R"JS((() => {
  const ids = ["fans", "batteries", "sensors", "electrical"];
  const card = (id) => { const e = document.getElementById(id); return e.hidden ? null : e.textContent; };
  const alarms = (id) => [...document.querySelectorAll("#" + id + " .alarm")]
    .filter((b) => b.getClientRects().length > 0)
    .map((b) => b.closest(".item, .core").textContent);
  const shown = {};
  for (const id of ids) shown[id] = card(id);
  shown.alarms = Object.fromEntries(ids.map((id) => [id, alarms(id)]));
  shown.marked = ids.filter((id) => document.getElementById(id).classList.contains("alarmed"));
  return shown;
})())JS");

// Runs before the page's own script: every Content-Security-Policy
// violation the page meets is kept in window.violations.
const QString kRecordViolations = QStringLiteral(R"JS((() => {
  window.violations = [];
  document.addEventListener("securitypolicyviolation", (e) =>
    window.violations.push(e.effectiveDirective + " " + e.blockedURI));
})())JS");

// What the page and its policy make of things put into it that it did not
// bring: a script, a style, an image and a WebSocket of another origin. The
// marks are set only by what ran or applied.
QString injectForeign(quint16 otherPort)
{
    // The promise resolves after a fixed 1.5 seconds, which leaves time for the image and the
    // socket to fail or succeed and for violation events to arrive; that is well inside the 15
    // seconds a DevTools call waits by default. It reads window.violations, so kRecordViolations
    // must have been installed before the page loaded. The try block is there because a refused
    // WebSocket may throw from its constructor, which must not keep the promise from resolving.
    return QStringLiteral(R"JS(new Promise((done) => {
  const script = document.createElement("script");
  script.textContent = "window.injectedRan = true;";
  document.body.append(script);
  const style = document.createElement("style");
  style.textContent = "body { outline: 7px solid red; }";
  document.head.append(style);
  const img = document.createElement("img");
  img.src = "%1/pixel.png";
  document.body.append(img);
  let socketOpened = false;
  try {
    const ws = new WebSocket("%2/");
    ws.onopen = () => { socketOpened = true; };
  } catch (e) {}
  setTimeout(() => done({
    scriptRan: window.injectedRan === true,
    styled: getComputedStyle(document.body).outlineWidth === "7px",
    socketOpened,
    violations: window.violations,
  }), 1500);
}))JS")
        // Written apart: a raw string holding "//" is more than moc reads.
        .arg(QStringLiteral("http://127.0.0.1:%1").arg(otherPort),
             QStringLiteral("ws://127.0.0.1:%1").arg(otherPort));
}

// Turns one message of the agent into an object. Text that is not JSON, or whose top level is not
// an object, gives an empty object, whose fields then read as undefined, so a comparison in the
// caller fails instead of the program.
QJsonObject parse(const QString& text)
{
    // fromJson takes UTF-8 bytes, hence the conversion from the QString a text message arrives in.
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

// QtTest calls the private slots as cases; the helpers above them sit in the plain private section
// so that they are not taken for cases. A failed QVERIFY or QCOMPARE returns from its case at
// once, before closePage, so a tab may outlive its case. That does not disturb later ones, because
// they read events and evaluate scripts by their own session id.
class TestDashboard : public QObject
{
    Q_OBJECT

private:
    // Made in initTestCase and dropped in cleanupTestCase. It stays null when Chromium is not
    // installed, in which case no case runs, so the helpers use it without a check.
    std::unique_ptr<HeadlessChromium> browser;

    // A new tab on the agent's page, with the network watched from its first
    // request; rewrite, if given, changes the messages on their way in.
    QString openDashboard(const AgentProcess& agent, const QString& rewrite = QString(),
                          int width = 1280, int height = 900, const QString& query = QString())
    {
        // An empty session id tells the caller that no tab could be opened; the reason goes to the
        // log here because the return value has no room for it. Callers check the id before they
        // use it.
        QString error;
        const QString session = browser->openPage(width, height, &error);
        if (session.isEmpty()) {
            qWarning().noquote() << error;
            return session;
        }
        // The four domains send events only once enabled, and only for what happens afterwards.
        // They are therefore switched on while the tab is still blank, so that the page's first
        // request, its response headers and an exception during loading all end up in events().
        browser->call(session, QStringLiteral("Network.enable"));
        browser->call(session, QStringLiteral("Runtime.enable"));
        browser->call(session, QStringLiteral("Page.enable"));
        browser->call(session, QStringLiteral("Log.enable"));
        // A script added this way runs in each new document ahead of the page's own, so the
        // listener is in place before the page can cause a violation. Added after the navigation,
        // it would miss this load.
        browser->call(session, QStringLiteral("Page.addScriptToEvaluateOnNewDocument"),
                      {{QStringLiteral("source"), kRecordViolations}});
        // The replacement of window.WebSocket must also be there before the page's script creates
        // its socket; a socket made from the real class would deliver the messages unchanged.
        if (!rewrite.isEmpty())
            browser->call(session, QStringLiteral("Page.addScriptToEvaluateOnNewDocument"),
                          {{QStringLiteral("source"), rewritingMessages(rewrite)}});
        // Navigation comes last, once everything above is ready. The query is appended as it
        // stands, with its own "?" and its escapes, so a case controls the exact address. On
        // return the page may not have drawn a sample yet, which is why callers poll for what they
        // expect.
        browser->call(session, QStringLiteral("Page.navigate"),
                      {{QStringLiteral("url"), agent.pageUrl() + query}});
        return session;
    }

    // The header fields of the answer to the page's own request.
    QJsonObject pageHeaders(const QString& session, const QString& url) const
    {
        // Finds the first response event of this tab whose URL equals the given one exactly, so a
        // query in the address has to be part of url. For other kinds of event the response object
        // is simply empty; the method name is still compared, since other events may carry a field
        // of that name.
        for (const HeadlessChromium::Event& event : browser->events()) {
            const QJsonObject response = event.params.value(QStringLiteral("response")).toObject();
            if (event.session == session &&
                event.method == QLatin1String("Network.responseReceived") &&
                response.value(QStringLiteral("url")).toString() == url)
                return response.value(QStringLiteral("headers")).toObject();
        }
        // No such response gives an empty object, so a header read from it is an empty string and
        // fails the caller's comparison.
        return {};
    }

    // Whether the tab's request of the URL failed for the policy, unsent.
    bool blockedByThePolicy(const QString& session, const QString& url) const
    {
        // The ids of the requests for the URL, gathered while walking the events. A failure event
        // carries a request id but no URL, so it can be tied to the address only through the
        // request announced before it; this relies on events() being in order of arrival.
        QStringList ids;
        for (const HeadlessChromium::Event& event : browser->events()) {
            if (event.session != session)
                continue;
            // The first answer or failure of a matching request decides. An answer means that the
            // request got out, so the result is false; a failure counts only if the browser gives
            // "csp" as the reason, so a refused connection or an aborted load is not mistaken for
            // the policy's doing.
            const QString id = event.params.value(QStringLiteral("requestId")).toString();
            if (event.method == QLatin1String("Network.requestWillBeSent") &&
                event.params.value(QStringLiteral("request"))
                        .toObject()
                        .value(QStringLiteral("url"))
                        .toString() == url)
                ids.append(id);
            else if (event.method == QLatin1String("Network.responseReceived") && ids.contains(id))
                return false;
            else if (event.method == QLatin1String("Network.loadingFailed") && ids.contains(id))
                return event.params.value(QStringLiteral("blockedReason")).toString() ==
                       QLatin1String("csp");
        }
        // Reached when the URL was never requested or its outcome has not arrived, neither of
        // which shows that the policy stopped it.
        return false;
    }

    // What the browser said of the tab in its log and console at error level.
    QStringList loggedErrors(const QString& session) const
    {
        // Two sources are joined: entries the browser writes itself, such as a refused resource,
        // and calls of console.error made by the page. Both depend on the Log and Runtime domains
        // that openDashboard enables.
        QStringList errors;
        for (const HeadlessChromium::Event& event : browser->events()) {
            if (event.session != session)
                continue;
            if (event.method == QLatin1String("Log.entryAdded")) {
                const QJsonObject entry = event.params.value(QStringLiteral("entry")).toObject();
                if (entry.value(QStringLiteral("level")).toString() == QLatin1String("error"))
                    errors.append(entry.value(QStringLiteral("text")).toString());
            } else if (event.method == QLatin1String("Runtime.consoleAPICalled") &&
                       event.params.value(QStringLiteral("type")).toString() ==
                           QLatin1String("error")) {
                // The arguments of a console call are DevTools descriptions of values, not plain
                // strings, so the array is kept as compact JSON to leave nothing out of the
                // failure message.
                errors.append(QString::fromUtf8(
                    QJsonDocument(event.params.value(QStringLiteral("args")).toArray())
                        .toJson(QJsonDocument::Compact)));
            }
        }
        return errors;
    }

    // What the page showed when last read, for the message of a failed wait.
    QString lastPage;

    // Reads the page afresh on each call, so it belongs inside a polled condition; a stored result
    // is a snapshot and does not change. If the script fails, for example because an element does
    // not exist yet, the object is empty and a polled check simply tries again.
    QJsonObject page(const QString& session)
    {
        const QJsonValue shown = browser->evaluate(session, kReadPage);
        // Kept outside the return value because the message of a failed wait is built apart from
        // its condition. It holds either what the page showed or the error that prevented the
        // reading, so a timeout tells these two apart.
        lastPage = shown.isObject() ? QString::fromUtf8(QJsonDocument(shown.toObject()).toJson())
                                    : QStringLiteral("page not read: ") + browser->lastError();
        return shown.toObject();
    }

    // The number of the last sample the page shows.
    qint64 shownSeq(const QString& session)
    {
        // Text that is not a number converts to 0. Waiting for at least 1 or more therefore also
        // waits for the first sample, without a separate check that the field is filled.
        return page(session).value(QStringLiteral("seq")).toString().toLongLong();
    }

    // Every URL the tab asked for, the page's own and its WebSocket's.
    QStringList requestedUrls(const QString& session) const
    {
        // WebSockets are announced by an event of their own and not as ordinary requests, so both
        // kinds are collected; without the second, the stream's address would escape the checks
        // built on this list. The URLs keep the order in which the browser reported them.
        QStringList urls;
        for (const HeadlessChromium::Event& event : browser->events()) {
            if (event.session != session)
                continue;
            if (event.method == QLatin1String("Network.requestWillBeSent"))
                urls.append(event.params.value(QStringLiteral("request"))
                                .toObject()
                                .value(QStringLiteral("url"))
                                .toString());
            else if (event.method == QLatin1String("Network.webSocketCreated"))
                urls.append(event.params.value(QStringLiteral("url")).toString());
        }
        return urls;
    }

    // Nothing but the agent: every request of the tab went to the host and
    // port the page came from.
    bool onlyTheAgentWasAsked(const QString& session, quint16 port) const
    {
        // Host and port are compared but not the scheme, so the page over http and its stream over
        // ws both pass.
        const QStringList urls = requestedUrls(session);
        for (const QString& url : urls) {
            const QUrl parsed(url);
            // A data URL carries its content in itself and has no host, so it reaches no server
            // and must not count as a request elsewhere.
            if (parsed.scheme() == QLatin1String("data"))
                continue;
            // QUrl::port() gives -1 when the URL names no port, so an address on the default port
            // is treated as foreign even if its host is loopback.
            if (parsed.host() != QLatin1String("127.0.0.1") || parsed.port() != port) {
                qWarning().noquote() << "requested from elsewhere:" << url;
                return false;
            }
        }
        // A tab with no recorded request fails the check. Otherwise a page that never loaded, or
        // events that were never enabled, would pass as having asked nobody else.
        return !urls.isEmpty();
    }

    // Closes the tab; the page's uncaught exceptions while it was open.
    QStringList closePage(const QString& session)
    {
        // Collected from the recorded events before the tab is closed, so the list covers the tab
        // from the moment openDashboard enabled the Runtime domain. The events stay in the
        // browser's list afterwards, still under this session id.
        QStringList exceptions;
        for (const HeadlessChromium::Event& event : browser->events())
            if (event.session == session &&
                event.method == QLatin1String("Runtime.exceptionThrown"))
                exceptions.append(QString::fromUtf8(
                    QJsonDocument(event.params.value(QStringLiteral("exceptionDetails")).toObject())
                        .toJson(QJsonDocument::Compact)));
        // Closing needs the target id, while callers hold only the session id, so the tab is asked
        // for it first.
        const QString target = browser->call(session, QStringLiteral("Target.getTargetInfo"))
                                   .value(QStringLiteral("targetInfo"))
                                   .toObject()
                                   .value(QStringLiteral("targetId"))
                                   .toString();
        // Sent with an empty session, to the browser and not to the tab, since the tab's own
        // session ends with it. If the target id could not be read, the tab is left open and the
        // exceptions are still returned.
        if (!target.isEmpty())
            browser->call(QString(), QStringLiteral("Target.closeTarget"),
                          {{QStringLiteral("targetId"), target}});
        return exceptions;
    }

private slots:
    // QtTest runs this before any case. Skipping here skips the whole class, and a failed check
    // here likewise keeps the cases from running against a browser that is not there.
    void initTestCase()
    {
        // A missing browser is a matter of the machine and skips the tests; a browser that is
        // installed but does not start is a failure, checked below.
        if (HeadlessChromium::findExecutable().isEmpty())
            QSKIP("chromium is not installed (scripts/setup installs Debian's package)");
        browser = std::make_unique<HeadlessChromium>();
        QString error;
        QVERIFY2(browser->start(&error), qPrintable(error));
    }

    // Also runs after a skip or a failed start; resetting a null pointer does nothing.
    void cleanupTestCase() { browser.reset(); }

    // Compares the page with the agent's stream as a second client receives it. Host details must
    // be equal; live figures are checked for form only, because the two clients read their values
    // at different moments.
    void showsTheHostAndLiveSamples()
    {
        AgentProcess agent;
        QVERIFY(agent.startService(freePort(), kInterval));
        // The agent's own words, to hold the page to.
        RecordingClient client(agent.port());
        // The first message is the hello and the one after it a sample, so two messages are enough
        // for both objects below.
        QTRY_VERIFY_WITH_TIMEOUT(client.messages.size() >= 2, kWaitMs);
        const QJsonObject hello = parse(client.messages.at(0));
        const QJsonObject sample = parse(client.messages.at(1));
        QCOMPARE(hello.value(QStringLiteral("type")).toString(), QStringLiteral("hello"));
        // Taken from the sample's own list, since the page draws one cell for each entry there;
        // the logical core count of the hello is compared separately with the header field.
        const int cores = sample.value(QStringLiteral("cpu"))
                              .toObject()
                              .value(QStringLiteral("cores"))
                              .toArray()
                              .size();

        const QString session = openDashboard(agent);
        QVERIFY(!session.isEmpty());
        // Once the host name matches, the hello has been handled, so the other fields that come
        // from it are then compared directly, without waiting.
        QTRY_COMPARE_WITH_TIMEOUT(page(session).value(QStringLiteral("host")).toString(),
                                  hello.value(QStringLiteral("host")).toString(), kWaitMs);
        QJsonObject shown = page(session);
        QCOMPARE(shown.value(QStringLiteral("cores")).toString(),
                 QString::number(hello.value(QStringLiteral("logical_cores")).toInt()));
        QCOMPARE(shown.value(QStringLiteral("os")).toString(),
                 hello.value(QStringLiteral("os")).toString());
        // Polled with a fresh reading and not taken from the snapshot above, which may date from
        // before the first sample was drawn.
        QTRY_COMPARE_WITH_TIMEOUT(page(session).value(QStringLiteral("coreCells")).toInt(), cores,
                                  kWaitMs);

        // Samples keep arriving and the page keeps up with them.
        const QString firstSeq = page(session).value(QStringLiteral("seq")).toString();
        // Three samples further on takes under a second at 250 ms each, so the wait normally ends
        // long before its bound. Requiring several steps shows a running stream, where a single
        // step could be the last message drawn.
        QTRY_VERIFY2_WITH_TIMEOUT(shownSeq(session) >= firstSeq.toLongLong() + 3,
                                  qPrintable(lastPage), kWaitMs);
        // A new snapshot, so that the checks below look at a page that has certainly drawn
        // samples.
        shown = page(session);
        QVERIFY(shown.value(QStringLiteral("status")).toString().contains(QLatin1String("open")));
        // One decimal is required, so "7.0%" matches while "7%" and "n/a" do not.
        const QRegularExpression percent(QStringLiteral(R"(^\d+\.\d%$)"));
        QVERIFY2(percent.match(shown.value(QStringLiteral("cpuTotal")).toString()).hasMatch(),
                 qPrintable(shown.value(QStringLiteral("cpuTotal")).toString()));
        // Looks for a binary unit, the slash and the first digit of the total, as in "3.2 GiB /
        // 15.6 GiB"; a total that is not available would not match.
        QVERIFY(shown.value(QStringLiteral("memUsed"))
                    .toString()
                    .contains(QRegularExpression(QStringLiteral(R"( [KMGT]iB / \d)"))));
        // A host whose root is no mount point (a chroot) lists no volume, as df
        // shows; then the page must show none either.
        const bool hasVolumes = !sample.value(QStringLiteral("disks"))
                                     .toObject()
                                     .value(QStringLiteral("volumes"))
                                     .toArray()
                                     .isEmpty();
        // Says in the test log that the run proved less than usual on such a host, as the
        // comparison below then passes with both sides empty.
        if (!hasVolumes)
            qInfo("this host lists no volume: only their absence from the page is checked");
        // Compares presence alone. Numbers of volumes or their sizes could change between the
        // client's sample and the one on the page.
        QCOMPARE(!shown.value(QStringLiteral("volumes")).toArray().isEmpty(), hasVolumes);
        // A reading this machine lacks shows as such, straight from the agent.
        if (sample.value(QStringLiteral("cpu")).toObject().value(QStringLiteral("temp_c")).isNull())
            QCOMPARE(shown.value(QStringLiteral("cpuTemp")).toString(), QStringLiteral("n/a"));

        // The page, then its WebSocket, and nothing else.
        const QStringList urls = requestedUrls(session);
        // Both addresses must be present before the next check, which only rules out strangers and
        // would accept a tab that never opened its stream.
        QVERIFY2(urls.contains(agent.pageUrl()), qPrintable(urls.join(u' ')));
        QVERIFY2(urls.contains(QStringLiteral("ws://127.0.0.1:%1/").arg(agent.port())),
                 qPrintable(urls.join(u' ')));
        QVERIFY(onlyTheAgentWasAsked(session, agent.port()));
        // Closing comes last in this case, so the exceptions cover everything the page did during
        // it.
        const QStringList exceptions = closePage(session);
        QVERIFY2(exceptions.isEmpty(), qPrintable(exceptions.join(u'\n')));
    }

    // The agent runs without a token file here, so this case is about the address the page builds
    // and not about admission. The token must reach the WebSocket while the other parameter stays
    // behind.
    void passesItsTokenToTheWebSocket()
    {
        AgentProcess agent;
        QVERIFY(agent.startService(freePort(), kInterval));
        // The value contains an escaped space and an escaped ampersand. If the page passed it on
        // decoded, the ampersand would cut the token short and start a new parameter.
        const QString session =
            openDashboard(agent, QString(), 1280, 900, QStringLiteral("?token=a%20b%26c&other=1"));
        QVERIFY(!session.isEmpty());
        QTRY_VERIFY2_WITH_TIMEOUT(page(session)
                                      .value(QStringLiteral("status"))
                                      .toString()
                                      .contains(QLatin1String("open")),
                                  qPrintable(lastPage), kWaitMs);
        // arg() replaces just the lowest numbered marker, here %1, so the escapes %20 and %26
        // survive although they look like markers too. A second arg() call on the same string
        // would overwrite one of them.
        QVERIFY2(requestedUrls(session).contains(
                     QStringLiteral("ws://127.0.0.1:%1/?token=a%20b%26c").arg(agent.port())),
                 qPrintable(requestedUrls(session).join(u' ')));
        QVERIFY(onlyTheAgentWasAsked(session, agent.port()));
        const QStringList exceptions = closePage(session);
        QVERIFY2(exceptions.isEmpty(), qPrintable(exceptions.join(u'\n')));
    }

    // A token as base64 makes it, pasted into the address as it is: its "+"
    // are pluses to the agent, and so they must be to the page.
    void connectsWithATokenTypedAsItIs_data()
    {
        // Each row is an address query and what must remain of it. The three rows carry the same
        // token in two spellings, so the case can use one token file and one expected WebSocket
        // address for all of them.
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("left"); // the address's query once the token is read

        // With the token as the sole parameter nothing is left, not even the question mark.
        QTest::newRow("alone") << "?token=q7+Vb/x+Z9wE="
                               << "";
        // The neighbours must come through character for character: the plus stays a plus and %20
        // stays escaped. Decoding and rebuilding the whole query would change one or the other.
        QTest::newRow("among others") << "?a=1+2&token=q7+Vb/x+Z9wE=&b=%20"
                                      << "?a=1+2&b=%20";
        // The correctly escaped form has to give the same token, so treating a plus literally must
        // not break ordinary percent decoding.
        QTest::newRow("its pluses escaped") << "?token=q7%2BVb%2Fx%2BZ9wE%3D"
                                            << "";
    }

    // Runs once for each row. An agent that demands the token shows that the page read it
    // correctly, and the recorded addresses show how it was sent on and what was left behind.
    void connectsWithATokenTypedAsItIs()
    {
        QFETCH(QString, query);
        QFETCH(QString, left);
        const QByteArray token = "q7+Vb/x+Z9wE=";
        // Declared before the agent, so it is destroyed after it and the token file exists for as
        // long as the agent does.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString tokenFile = dir.filePath(QStringLiteral("token"));
        {
            // The inner block closes the file, which writes its buffered bytes out before the
            // agent is started to read it.
            QFile file(tokenFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The trailing newline is part of the file but not of the token; the page sends the
            // token without it and must still be let in.
            file.write(token + "\n");
            QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
        AgentProcess agent;
        QVERIFY(agent.startService(
            freePort(), kInterval + QStringList{QStringLiteral("--token-file"), tokenFile}));
        const QString session = openDashboard(agent, QString(), 1280, 900, query);
        QVERIFY(!session.isEmpty());
        // Samples arrive on the page only if the agent accepted the token, so this is the actual
        // proof of admission.
        QTRY_VERIFY2_WITH_TIMEOUT(shownSeq(session) >= 2, qPrintable(lastPage), kWaitMs);
        // Whatever the spelling in the address, the page sends the plus, the slash and the equals
        // sign escaped, as %2B, %2F and %3D. These sequences also look like markers numbered 2 and
        // 3, but arg() fills in %1 alone, the lowest.
        QVERIFY2(
            requestedUrls(session).contains(
                QStringLiteral("ws://127.0.0.1:%1/?token=q7%2BVb%2Fx%2BZ9wE%3D").arg(agent.port())),
            qPrintable(requestedUrls(session).join(u' ')));
        // The href is compared whole, so a leftover "?" or "&" from cutting the token out would
        // fail.
        QCOMPARE(browser->evaluate(session, QStringLiteral("location.href")).toString(),
                 agent.pageUrl() + left);
        // Catches a first attempt that was turned away and then followed by a successful one,
        // which the samples alone would not reveal.
        QVERIFY(!agent.log().contains("no valid token"));
        const QStringList exceptions = closePage(session);
        QVERIFY2(exceptions.isEmpty(), qPrintable(exceptions.join(u'\n')));
    }

    // The page runs whole under its policy, which lets in nothing else.
    void keepsToItsContentSecurityPolicy()
    {
        // Goes in two halves that must keep this order: first the undisturbed page, which must
        // have caused no violation, then foreign elements put into the same page, which must cause
        // them. Both halves read the same window.violations.
        AgentProcess agent;
        QVERIFY(agent.startService(freePort(), kInterval));
        const QString session = openDashboard(agent);
        QVERIFY(!session.isEmpty());
        QTRY_VERIFY2_WITH_TIMEOUT(shownSeq(session) >= 3, qPrintable(lastPage), kWaitMs);
        // At least one list must have rows, so that the part of the page that builds elements from
        // samples has run under the policy too. Either list will do, since a host may have no
        // volume to show.
        QVERIFY(!page(session).value(QStringLiteral("volumes")).toArray().isEmpty() ||
                !page(session).value(QStringLiteral("nets")).toArray().isEmpty());

        const QJsonObject headers = pageHeaders(session, agent.pageUrl());
        const QString policy = headers.value(QStringLiteral("Content-Security-Policy")).toString();
        // The pattern is anchored at both ends, so an additional directive or source fails it. A
        // SHA-256 digest is 32 bytes, which base64 writes as 43 characters and one "=". The hashes
        // themselves are left open, so they may change with the page.
        const QRegularExpression expected(QStringLiteral(
            "^default-src 'none'; script-src 'sha256-[A-Za-z0-9+/]{43}='; style-src "
            "'sha256-[A-Za-z0-9+/]{43}='; connect-src 'self'; img-src data:; base-uri 'none'; "
            "form-action 'none'; frame-ancestors 'none'$"));
        QVERIFY2(expected.match(policy).hasMatch(), qPrintable(policy));
        QCOMPARE(headers.value(QStringLiteral("X-Frame-Options")).toString(),
                 QStringLiteral("DENY"));
        QCOMPARE(headers.value(QStringLiteral("Referrer-Policy")).toString(),
                 QStringLiteral("no-referrer"));
        // Its own style applied, its script ran (the samples above), its
        // WebSocket opened: and not one violation on the way.
        QCOMPARE(browser->evaluate(session, QStringLiteral("window.violations")).toArray(),
                 QJsonArray());
        // Complements the violation list with what the browser or the page itself logged as an
        // error while loading.
        QVERIFY2(loggedErrors(session).isEmpty(), qPrintable(loggedErrors(session).join(u'\n')));
        // The computed background of a body without styles is fully transparent, so any other
        // value shows that the page's own style was applied.
        QVERIFY(browser
                    ->evaluate(session, QStringLiteral("getComputedStyle(document.body)"
                                                       ".backgroundColor !== 'rgba(0, 0, 0, 0)'"))
                    .toBool());

        // Another agent, so that what the policy lets through would be seen.
        AgentProcess other;
        // The foreign addresses must belong to something that really answers. With nothing
        // listening there, the image and the socket would fail even under a policy that allowed
        // them, and the case would prove nothing.
        QVERIFY(other.startService(freePort(), kInterval));
        const QJsonObject foreign =
            browser->evaluate(session, injectForeign(other.port())).toObject();
        // Needed before the three checks below: in an empty object a missing field reads as false,
        // so a script that failed to run would look like a policy that held.
        QVERIFY2(!foreign.isEmpty(), qPrintable(browser->lastError()));
        QCOMPARE(foreign.value(QStringLiteral("scriptRan")).toBool(), false);
        QCOMPARE(foreign.value(QStringLiteral("styled")).toBool(), false);
        QCOMPARE(foreign.value(QStringLiteral("socketOpened")).toBool(), false);
        // The list as one text, so that a directive can be searched for without regard to its
        // position or to further entries.
        const QString violations = QString::fromUtf8(
            QJsonDocument(foreign.value(QStringLiteral("violations")).toArray()).toJson());
        // Each string is the effective directive and the blocked address as kRecordViolations
        // joins them; injected inline code has the word "inline" in place of an address. All four
        // must appear, one for each thing injected.
        for (const QString& directive :
             {QStringLiteral("script-src-elem inline"), QStringLiteral("style-src-elem inline"),
              QStringLiteral("img-src http://127.0.0.1:%1/pixel.png").arg(other.port()),
              QStringLiteral("connect-src ws://127.0.0.1:%1/").arg(other.port())})
            QVERIFY2(violations.contains(directive), qPrintable(violations));
        // The image was stopped before it was asked for, and the other
        // agent's stream was never opened.
        QVERIFY(blockedByThePolicy(
            session, QStringLiteral("http://127.0.0.1:%1/pixel.png").arg(other.port())));
        // The view from the other side: the same words appear in an agent's log when a page does
        // connect, as the restart cases check.
        QVERIFY(!other.log().contains("Client connected"));
        const QStringList exceptions = closePage(session);
        QVERIFY2(exceptions.isEmpty(), qPrintable(exceptions.join(u'\n')));
    }

    // Once read, the token leaves the address bar and the history, and the
    // page keeps its stream, and gets it back after the agent restarts.
    void takesItsTokenOutOfTheAddress()
    {
        // Created before the agent so that the token file outlives it, through the restart below
        // as well.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString tokenFile = dir.filePath(QStringLiteral("token"));
        // Contains a space and the characters that separate or pad parts of a query, so an error
        // in escaping or unescaping changes the token and the agent refuses it.
        const QByteArray token = "a b&c+/=dashboard-token";
        {
            // Leaving this block closes the file and so flushes it before the first start.
            QFile file(tokenFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(token + "\n");
            QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
        const QStringList options{QStringLiteral("--token-file"), tokenFile};
        AgentProcess agent;
        // Kept in a variable because the second start must use the same port; the open page knows
        // no other address to go back to.
        const quint16 port = freePort();
        QVERIFY(agent.startService(port, kInterval + options));
        // The token stands between another parameter and a fragment, so its removal has to leave
        // both neighbours in place. toPercentEncoding escapes everything but letters, digits and
        // "-", ".", "_" and "~", which keeps the ampersand inside the value.
        const QString query = QStringLiteral("?other=1&token=") +
                              QString::fromLatin1(token.toPercentEncoding()) +
                              QStringLiteral("#here");
        const QString session = openDashboard(agent, QString(), 1280, 900, query);
        QVERIFY(!session.isEmpty());
        // Waits for samples first: by then the page has read the token and used it, so the address
        // can be expected in its final form.
        QTRY_VERIFY2_WITH_TIMEOUT(shownSeq(session) >= 2, qPrintable(lastPage), kWaitMs);
        QCOMPARE(browser->evaluate(session, QStringLiteral("location.href")).toString(),
                 agent.pageUrl() + QStringLiteral("?other=1#here"));
        // The whole answer as text, used in the failure messages and for the check that it holds
        // the page's entry at all.
        const QString history = QString::fromUtf8(
            QJsonDocument(browser->call(session, QStringLiteral("Page.getNavigationHistory")))
                .toJson());
        const QJsonArray entries =
            browser->call(session, QStringLiteral("Page.getNavigationHistory"))
                .value(QStringLiteral("entries"))
                .toArray();
        // Without this an empty answer would leave the loop below with nothing to look at, and it
        // would pass.
        QVERIFY2(history.contains(QLatin1String("other=1")), qPrintable(history));
        // What the page and its history can read back (the browser keeps
        // what was typed for the address bar's own use).
        for (const QJsonValue& entry : entries)
            QVERIFY2(!entry.toObject()
                          .value(QStringLiteral("url"))
                          .toString()
                          .contains(QLatin1String("token")),
                     qPrintable(history));
        // A default QJsonValue is JSON null, so the page must not have stored anything, the token
        // included, in the state of the history entry.
        QCOMPARE(browser->evaluate(session, QStringLiteral("history.state")), QJsonValue());

        // The stream goes on, and comes back with the token after a restart.
        const qint64 seq = shownSeq(session);
        // Seen after the address was changed, so changing it neither reloaded the page nor cut its
        // stream.
        QTRY_VERIFY2_WITH_TIMEOUT(shownSeq(session) > seq, qPrintable(lastPage), kWaitMs);
        agent.stop();
        // The closed state must be seen before the restart. Otherwise the later wait for "open"
        // could be met by the old connection's status.
        QTRY_VERIFY2_WITH_TIMEOUT(page(session)
                                      .value(QStringLiteral("status"))
                                      .toString()
                                      .contains(QLatin1String("closed")),
                                  qPrintable(lastPage), kWaitMs);
        // Started with the same token file, so the page can return only if it still holds the
        // token that is no longer in its address.
        QVERIFY(agent.startService(port, kInterval + options));
        QTRY_VERIFY2_WITH_TIMEOUT(page(session)
                                      .value(QStringLiteral("status"))
                                      .toString()
                                      .contains(QLatin1String("open")),
                                  qPrintable(lastPage), kWaitMs);
        QVERIFY(agent.log().contains("Client connected: 127.0.0.1"));
        // Reconnecting without the token, even once, would show up here.
        QVERIFY(!agent.log().contains("no valid token"));
        // The list belongs to the document that was first loaded, so it covers the change of
        // address and the reconnection too.
        QCOMPARE(browser->evaluate(session, QStringLiteral("window.violations")).toArray(),
                 QJsonArray());
        const QStringList exceptions = closePage(session);
        QVERIFY2(exceptions.isEmpty(), qPrintable(exceptions.join(u'\n')));
    }

    // Null stands for a reading the machine does not offer. The case checks that the page writes
    // "n/a" for it and keeps showing what is there.
    void nullReadingsShowAsNotAvailable()
    {
        AgentProcess agent;
        QVERIFY(agent.startService(freePort(), kInterval));
        const QString session = openDashboard(agent, kNullReadings);
        QVERIFY(!session.isEmpty());
        // The rewrite leaves exactly one GPU, so a single row means that its message has been
        // drawn.
        QTRY_COMPARE_WITH_TIMEOUT(page(session).value(QStringLiteral("gpus")).toArray().size(), 1,
                                  kWaitMs);
        const QJsonObject shown = page(session);
        QCOMPARE(shown.value(QStringLiteral("cpuTemp")).toString(), QStringLiteral("n/a"));
        // Used and total are replaced independently, which is why "n/a" stands on both sides of
        // the slash; the GPU's memory below follows the same form.
        QCOMPARE(shown.value(QStringLiteral("swap")).toString(), QStringLiteral("n/a / n/a"));
        QCOMPARE(shown.value(QStringLiteral("uptime")).toString(), QStringLiteral("n/a"));
        const QString gpu = shown.value(QStringLiteral("gpus")).toArray().at(0).toString();
        for (const char* expected :
             {"util n/a", "mem n/a / n/a", "temp n/a", "power n/a", "Stand-in GPU"})
            QVERIFY2(gpu.contains(QLatin1String(expected)), qPrintable(gpu));
        // The row is looked up by the start of its text because it was appended to the machine's
        // own disks. If it is absent the string stays empty, and the checks that follow fail.
        QString disk;
        for (const QJsonValue& row : shown.value(QStringLiteral("disks")).toArray())
            if (row.toString().startsWith(QLatin1String("nulldisk")))
                disk = row.toString();
        for (const char* expected : {"R n/a", "W n/a", "busy n/a"})
            QVERIFY2(disk.contains(QLatin1String(expected)), qPrintable(disk));
        QString net;
        for (const QJsonValue& row : shown.value(QStringLiteral("nets")).toArray())
            if (row.toString().startsWith(QLatin1String("nullnet")))
                net = row.toString();
        for (const char* expected : {"rx n/a", "tx n/a"})
            QVERIFY2(net.contains(QLatin1String(expected)), qPrintable(net));
        // Never a zero in place of the missing readings.
        const QString readings = QString(gpu).remove(QStringLiteral("GPU 0"));
        QVERIFY2(!readings.contains(QRegularExpression(QStringLiteral(R"(\b0(\.0)?\b)"))),
                 qPrintable(gpu));
        // The readings that are there still show.
        QVERIFY(shown.value(QStringLiteral("cpuTotal")).toString().endsWith(u'%'));
        // These two readings were not rewritten, so they come from the real machine, which has at
        // least one process running.
        QVERIFY(shown.value(QStringLiteral("processes")).toString().toInt() > 0);
        const QStringList exceptions = closePage(session);
        QVERIFY2(exceptions.isEmpty(), qPrintable(exceptions.join(u'\n')));
    }

    // Feeds fixed numbers in and compares the exact text, which the cases with live samples cannot
    // do.
    void readingsShowInTheConsoleUnits()
    {
        AgentProcess agent;
        QVERIFY(agent.startService(freePort(), kInterval));
        const QString session = openDashboard(agent, kKnownReadings);
        QVERIFY(!session.isEmpty());
        // The rewrite applies to each message before the page sees it, so once the one disk is
        // drawn the rest of the snapshot comes from the rewritten readings as well.
        QTRY_COMPARE_WITH_TIMEOUT(page(session).value(QStringLiteral("disks")).toArray().size(), 1,
                                  kWaitMs);
        const QJsonObject shown = page(session);
        // 61.04 is cut to one decimal. Uptime separates the days and pads hours, minutes and
        // seconds to two digits, so 183845 seconds give 2d 03:04:05.
        QCOMPARE(shown.value(QStringLiteral("cpuTemp")).toString(), QStringLiteral("61.0 °C"));
        QCOMPARE(shown.value(QStringLiteral("uptime")).toString(), QStringLiteral("2d 03:04:05"));
        const QString load =
            browser
                ->evaluate(session, QStringLiteral("document.getElementById('load').textContent"))
                .toString();
        // Load averages have two decimals whatever the input: 0.5 gains a zero, 12 gains two and
        // 3.14159 loses three digits.
        QCOMPARE(load, QStringLiteral("0.50 12.00 3.14"));
        const QString gpu = shown.value(QStringLiteral("gpus")).toArray().at(0).toString();
        // fromUtf8 is needed here for the middle dot and the degree sign, which take two bytes
        // each in the source; the disk's texts are plain ASCII and do with QLatin1String. The
        // share in brackets is 1.5 / 8, or 18.75 percent, rounded up to 18.8.
        for (const char* expected :
             {"GPU 1 · Stand-in GPU", "util 37.5%", "mem 1.5 GiB / 8.0 GiB (18.8%)", "temp 70.0 °C",
              "power 12.3 W"})
            QVERIFY2(gpu.contains(QString::fromUtf8(expected)), qPrintable(gpu));
        const QString disk = shown.value(QStringLiteral("disks")).toArray().at(0).toString();
        // 1023 bytes are still written in bytes without a decimal, while 1536 are divided by 1024
        // and shown as 1.5 KiB.
        for (const char* expected : {"R 1023 B/s", "W 1.5 KiB/s", "busy 100.0%"})
            QVERIFY2(disk.contains(QLatin1String(expected)), qPrintable(disk));
        const QStringList exceptions = closePage(session);
        QVERIFY2(exceptions.isEmpty(), qPrintable(exceptions.join(u'\n')));
    }

    // Cards for fans, batteries and sensors only where the machine has
    // some: none for this machine as it is, all three for a laptop's.
    void hardwareCardsOnlyWhereThereIsHardware()
    {
        // One agent serves both halves: first a tab with its real samples, then a second tab where
        // the laptop's hardware is written into them.
        AgentProcess agent;
        QVERIFY(agent.startService(freePort(), kInterval));
        const QString plain = openDashboard(agent);
        QVERIFY(!plain.isEmpty());
        // The cards follow the samples, so one must have been drawn before a hidden card means
        // that the machine has no such hardware.
        QTRY_VERIFY_WITH_TIMEOUT(page(plain).value(QStringLiteral("seq")).toString().toInt() > 1,
                                 kWaitMs);
        RecordingClient client(agent.port());
        QTRY_VERIFY_WITH_TIMEOUT(client.messages.size() >= 2, kWaitMs);
        const QJsonObject sample = parse(client.messages.at(1));
        // A hidden card is read as null. If the script itself failed the field would be undefined,
        // which isNull() does not accept, so a failed reading cannot pass for a hidden card.
        QJsonObject cards = browser->evaluate(plain, kReadHardware).toObject();
        // What the agent reports decides what can be checked: on a machine that does have fans,
        // batteries or inputs, the matching check is left out.
        if (sample.value(QStringLiteral("fans")).toArray().isEmpty())
            QVERIFY(cards.value(QStringLiteral("fans")).isNull());
        if (sample.value(QStringLiteral("batteries")).toArray().isEmpty())
            QVERIFY(cards.value(QStringLiteral("batteries")).isNull());
        if (sample.value(QStringLiteral("electrical")).toArray().isEmpty())
            QVERIFY(cards.value(QStringLiteral("electrical")).isNull());
        QVERIFY(closePage(plain).isEmpty());

        const QString laptop = openDashboard(agent, kLaptopHardware);
        QVERIFY(!laptop.isEmpty());
        // The fans field turns from null to text when the card is uncovered, which happens with
        // the first rewritten sample.
        QTRY_VERIFY_WITH_TIMEOUT(browser->evaluate(laptop, kReadHardware)
                                     .toObject()
                                     .value(QStringLiteral("fans"))
                                     .isString(),
                                 kWaitMs);
        cards = browser->evaluate(laptop, kReadHardware).toObject();
        const QString fans = cards.value(QStringLiteral("fans")).toString();
        const QString battery = cards.value(QStringLiteral("batteries")).toString();
        const QString sensors = cards.value(QStringLiteral("sensors")).toString();
        // The first fan has no minimum and a maximum of 5800, so a missing limit must show as such
        // beside a known one.
        for (const char* expected : {"thinkpad fan1", "2900 RPM", "min n/a", "max 5800"})
            QVERIFY2(fans.contains(QLatin1String(expected)), qPrintable(fans));
        // The state arrives as "not_charging" and is shown with a space; a power of 0 is a real
        // reading and must appear as 0.0 W and not as missing.
        for (const char* expected : {"on mains", "BAT0", "81.3% · not charging", "power 0.0 W",
                                     "empty in n/a", "cycles 212", "health 87.7%"})
            QVERIFY2(battery.contains(QString::fromUtf8(expected)), qPrintable(battery));
        // The package power comes from the sample's power object, not from its temperatures, yet
        // it is shown in the same card; 12.34 is rounded to 12.3.
        for (const char* expected :
             {"CPU package", "12.3 W", "k10temp Tctl", "61.5 °C", "nvme Composite", "n/a"})
            QVERIFY2(sensors.contains(QString::fromUtf8(expected)), qPrintable(sensors));
        // Each input in the unit of its kind, to the thousandth.
        const QString inputs = cards.value(QStringLiteral("electrical")).toString();
        for (const char* expected :
             {"nct6798 Vcore", "1.184 V", "10.800 V", "nct6798 Vbat", "5.020 V", "0.457 A",
              "amdgpu PPT", "35.250 W", "123456.789 J"})
            QVERIFY2(inputs.contains(QLatin1String(expected)), qPrintable(inputs));
        // textContent puts the name and the reading together without a space, so this string ties
        // the "n/a" to that one input and not to another in the card.
        QVERIFY2(inputs.contains(QLatin1String("nct6798 Vbatn/a")), qPrintable(inputs));
        // An alarm beside the item that raises it, and nowhere else.
        const QJsonObject alarms = cards.value(QStringLiteral("alarms")).toObject();
        // Gives the text of the items in a card whose alarm mark is visible, in document order.
        // The names of the cards are the element ids that kReadHardware reads.
        const auto markedItems = [&](const char* card) {
            QStringList items;
            for (const QJsonValue& item : alarms.value(QLatin1String(card)).toArray())
                items.append(item.toString());
            return items;
        };
        QCOMPARE(markedItems("fans").size(), 1);
        QVERIFY2(markedItems("fans").at(0).startsWith(QLatin1String("nct6798 fan2")),
                 qPrintable(markedItems("fans").join(u'|')));
        // Name, reading and mark run together as textContent gives them: "acpitz temp1", "97.0 °C"
        // and "ALARM". Comparing the whole list also shows that no other sensor is marked, neither
        // the one with a false alarm nor the one with null.
        QCOMPARE(markedItems("sensors"),
                 QStringList{QString::fromUtf8("acpitz temp197.0 °CALARM")});
        QCOMPARE(markedItems("electrical"),
                 QStringList{QStringLiteral("nct6798 +12V10.800 VALARM")});
        QCOMPARE(markedItems("batteries"), QStringList());
        // The order is that of the ids in kReadHardware, with the batteries missing because
        // nothing in that card can raise an alarm here.
        QCOMPARE(cards.value(QStringLiteral("marked")).toArray(),
                 (QJsonArray{QStringLiteral("fans"), QStringLiteral("sensors"),
                             QStringLiteral("electrical")}));
        // The lists above count visible marks, while these counts are taken from textContent,
        // which includes hidden text. Together they show that an item without an alarm has no mark
        // at all, not just an invisible one.
        QCOMPARE(fans.count(QLatin1String("ALARM")), 1);
        QCOMPARE(sensors.count(QLatin1String("ALARM")), 1);
        QCOMPARE(inputs.count(QLatin1String("ALARM")), 1);
        const QStringList exceptions = closePage(laptop);
        QVERIFY2(exceptions.isEmpty(), qPrintable(exceptions.join(u'\n')));
    }

    // The inputs' readings and the alarms change with the samples: an alarm
    // shows while the chip raises it and goes when it stops.
    void alarmsAndInputsFollowTheSamples()
    {
        AgentProcess agent;
        QVERIFY(agent.startService(freePort(), kInterval));
        // Everything shown is derived from the sample's number: the fan's speed is the number, the
        // input a thousandth of it, and the alarms are raised when it is odd. Sample 7 thus gives
        // 7 RPM, 0.007 V and alarms on both, and sample 8 gives 8 RPM, 0.008 V and none.
        const QString session = openDashboard(agent, QStringLiteral(R"JS((m) => {
  if (m.type !== "sample") return m;
  const raised = m.seq % 2 === 1;
  m.fans = [{ alarm: raised, name: "cpu fan", rpm: m.seq, min_rpm: null, max_rpm: null }];
  m.electrical = [{ alarm: raised, kind: "voltage", name: "in0", value: m.seq / 1000 }];
  return m;
})JS"));
        QVERIFY(!session.isEmpty());
        // The three values are read in one evaluation, so they describe one state of the document;
        // separate calls could fall on either side of a new sample.
        const QString read = QStringLiteral(R"JS((() => ({
  fan: document.querySelector("#fans .item .head").textContent,
  input: document.querySelector("#electrical-items .core").textContent,
  marked: document.getElementById("electrical").classList.contains("alarmed"),
}))())JS");
        // The optional last group tells whether the mark is there. For sample 7 the texts are "cpu
        // fan7 RPMALARM" and "in00.007 VALARM", where the name in0 is followed directly by the
        // reading.
        static const QRegularExpression fanText(QStringLiteral("^cpu fan(\\d+) RPM(ALARM)?$"));
        static const QRegularExpression inputText(QStringLiteral("^in0(\\d+\\.\\d{3}) V(ALARM)?$"));
        // Collects which alarm states have been observed. The wait ends when both have, so the
        // case cannot pass on a mark that is always on or always off.
        QSet<bool> seen;
        QString wrong;
        QTRY_VERIFY2_WITH_TIMEOUT(
            [&] {
                const QJsonObject shown = browser->evaluate(session, read).toObject();
                const auto fan = fanText.match(shown.value(QStringLiteral("fan")).toString());
                const auto input = inputText.match(shown.value(QStringLiteral("input")).toString());
                // Before the first sample the items do not exist, the script fails and the object
                // is empty; that counts as not ready and not as wrong.
                if (!fan.hasMatch() || !input.hasMatch())
                    return false;
                // One sample's readings throughout: the fan's speed is its number.
                const qint64 seq = fan.captured(1).toLongLong();
                const bool raised = seq % 2 == 1;
                // The voltage is multiplied back and rounded, because a decimal such as 0.007 has
                // no exact double. A reading or a mark left over from another sample makes one of
                // these comparisons fail.
                if (qRound64(input.captured(1).toDouble() * 1000) != seq ||
                    fan.hasCaptured(2) != raised || input.hasCaptured(2) != raised ||
                    shown.value(QStringLiteral("marked")).toBool() != raised)
                    wrong = QString::fromUtf8(QJsonDocument(shown).toJson());
                // Recorded even for a reading that was wrong, so the wait still ends as soon as
                // both states were met and the mismatch is reported by the check after it.
                seen.insert(raised);
                return seen.size() == 2;
            }(),
            qPrintable(wrong), kWaitMs);
        // The wait looks only for both states, so a mismatch noted on the way has to be checked
        // separately.
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        const QStringList exceptions = closePage(session);
        QVERIFY2(exceptions.isEmpty(), qPrintable(exceptions.join(u'\n')));
    }

    // On a phone's width, in the dark scheme and the light one: the hardware
    // cards fit without sideways scrolling, every sensor's and input's
    // reading stays whole in its box, and the alarm mark is readable.
    void hardwareReadableOnAPhone()
    {
        AgentProcess agent;
        QVERIFY(agent.startService(freePort(), kInterval));
        // 390 by 844 are the tab's width and height for a phone; the laptop's readings fill the
        // hardware cards.
        const QString session = openDashboard(agent, kLaptopHardware, 390, 844);
        QVERIFY(!session.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(browser->evaluate(session, kReadHardware)
                                     .toObject()
                                     .value(QStringLiteral("electrical"))
                                     .isString(),
                                 kWaitMs);
        // An element counts as clipped when its content is over a pixel wider than its box, the
        // one pixel allowing for rounded sizes. Contrast is the usual ratio of relative
        // luminances, with the lighter colour first so that it is at least 1, and the smallest of
        // all visible marks is returned.
        const QString measure = QStringLiteral(R"JS((() => {
  const clipped = (e) => e.scrollWidth > e.clientWidth + 1;
  const cells = [...document.querySelectorAll("#sensor-items .core, #electrical-items .core, #fan-items .head")];
  const rgb = (text) => text.match(/[\d.]+/g).slice(0, 3).map(Number);
  const lum = (c) => { const [r, g, b] = c.map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
                       return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
  const contrast = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
  const marks = [...document.querySelectorAll(".alarm")].filter((b) => b.getClientRects().length > 0);
  return {
    overflow: document.documentElement.scrollWidth - window.innerWidth,
    cells: cells.length,
    clipped: cells.filter(clipped).map((e) => e.textContent),
    marks: marks.length,
    contrast: Math.min(...marks.map((b) => { const s = getComputedStyle(b);
                                            return contrast(rgb(s.color), rgb(s.backgroundColor)); })),
  };
})())JS");
        for (const char* scheme : {"dark", "light"}) {
            // Changes the preferred scheme of the open tab without a reload, so the same page is
            // measured twice.
            browser->call(session, QStringLiteral("Emulation.setEmulatedMedia"),
                          {{QStringLiteral("features"),
                            QJsonArray{QJsonObject{
                                {QStringLiteral("name"), QStringLiteral("prefers-color-scheme")},
                                {QStringLiteral("value"), QLatin1String(scheme)}}}}});
            const QJsonObject layout = browser->evaluate(session, measure).toObject();
            const QByteArray shown = QJsonDocument(layout).toJson();
            QVERIFY2(layout.value(QStringLiteral("overflow")).toInt() <= 0, shown.constData());
            // Two fans, three temperatures and seven inputs of kLaptopHardware make 12. The count
            // also guards the neighbouring checks: an empty object would pass as no overflow and
            // nothing clipped, but not as 12 cells.
            QCOMPARE(layout.value(QStringLiteral("cells")).toInt(), 12);
            QVERIFY2(layout.value(QStringLiteral("clipped")).toArray().isEmpty(),
                     shown.constData());
            // One mark each for a fan, a sensor and an input. It is checked before the contrast,
            // since a minimum over no marks would say nothing.
            QCOMPARE(layout.value(QStringLiteral("marks")).toInt(), 3);
            // 4.5 to 1 is the contrast commonly asked of normal sized text.
            QVERIFY2(layout.value(QStringLiteral("contrast")).toDouble() >= 4.5, shown.constData());
        }
        const QStringList exceptions = closePage(session);
        QVERIFY2(exceptions.isEmpty(), qPrintable(exceptions.join(u'\n')));
    }

    // Who is using the machine: the groups that hold no other listed group
    // and the busiest processes, by CPU, then by memory at a touch, live
    // and within a phone's width.
    void whoIsUsingItSortsByCpuOrMemory()
    {
        AgentProcess agent;
        QVERIFY(agent.startService(freePort(), kInterval));
        // The slice holds the two services below it, and its 25 percent is about the sum of their
        // 5 and 20. The share of b alternates between 20 and 21 with the sample's number, so its
        // row keeps changing. By CPU b and spinner lead, by memory a and hog, so the two orders
        // cannot be confused; the session has neither reading.
        const QString session = openDashboard(agent, QStringLiteral(R"JS((m) => {
  if (m.type !== "sample") return m;
  const g = (name, kind, cpu, mib) => ({ name, kind, runtime: null, container_id: null, cpu_pct: cpu,
    memory_bytes: mib === null ? null : mib * 1048576, memory_max_bytes: null, memory_anon_bytes: null,
    memory_file_bytes: null, read_bytes_per_s: null, write_bytes_per_s: null, processes: null });
  m.groups = [g("system.slice", "slice", 25, 110), g("system.slice/a.service", "service", 5, 100),
              g("system.slice/b.service", "service", 20 + m.seq % 2, 10),
              g("user.slice/user-1000.slice/session-4.scope", "scope", null, null)];
  m.top_processes = [{ pid: 2, name: "spinner", user: "ana", cpu_pct: 30, memory_bytes: 1048576, group: null },
                     { pid: 7, name: "hog", user: "root", cpu_pct: 1, memory_bytes: 524288000, group: null }];
  return m;
})JS"),
                                              390, 844);
        QVERIFY(!session.isEmpty());
        // Each table row becomes one string with its cells joined by "|", so a row is compared
        // whole and in column order.
        const QString read = QStringLiteral(R"JS((() => {
  const rows = (id) => [...document.querySelectorAll("#" + id + " tr")].map((r) =>
    [...r.cells].map((c) => c.textContent).join("|"));
  return { hidden: document.getElementById("usage").hidden, groups: rows("group-rows"),
           processes: rows("process-rows"),
           overflow: document.documentElement.scrollWidth - window.innerWidth };
})())JS");
        // Reads the page again on each call, so it can be polled and two calls may see different
        // samples.
        const auto rows = [&](const char* table) {
            QStringList list;
            for (const QJsonValue& row :
                 browser->evaluate(session, read).toObject().value(QLatin1String(table)).toArray())
                list.append(row.toString());
            return list;
        };
        QTRY_VERIFY_WITH_TIMEOUT(rows("processes").size() == 2, kWaitMs);
        QVERIFY(
            !browser->evaluate(session, read).toObject().value(QStringLiteral("hidden")).toBool());
        // Both columns are in the page's units: 1048576 bytes are 1.0 MiB and 524288000 are 500.0
        // MiB.
        QCOMPARE(rows("processes"), (QStringList{QStringLiteral("spinner (2)|ana|30.0%|1.0 MiB"),
                                                 QStringLiteral("hog (7)|root|1.0%|500.0 MiB")}));
        const QStringList groups = rows("groups");
        QCOMPARE(groups.size(), 3); // not the slice, whose share is its services'
        // Only the first digit of the share is compared, because it may be 20 or 21 depending on
        // the sample.
        QVERIFY2(groups.at(0).startsWith(QLatin1String("system.slice/b.service|service|2")),
                 qPrintable(groups.join(u'\n')));
        QCOMPARE(groups.at(1), QStringLiteral("system.slice/a.service|service|5.0%|100.0 MiB"));
        // A group with no readings is listed after those that have some, and shows "n/a" for both.
        QCOMPARE(groups.at(2),
                 QStringLiteral("user.slice/user-1000.slice/session-4.scope|scope|n/a|n/a"));
        // Live: b's share follows the samples.
        const qint64 seq = shownSeq(session);
        QTRY_VERIFY_WITH_TIMEOUT(shownSeq(session) > seq, kWaitMs);
        QVERIFY(rows("groups").at(0) != groups.at(0));

        browser->evaluate(session, QStringLiteral("document.getElementById('by-memory').click()"));
        // Not polled: the new order is expected to follow from the click itself. The process that
        // came last by CPU is now first, and the same holds for the services a and b.
        QCOMPARE(rows("processes").at(0), QStringLiteral("hog (7)|root|1.0%|500.0 MiB"));
        QVERIFY(rows("groups").at(0).startsWith(QLatin1String("system.slice/a.service|")));
        // The pressed state is what tells assistive technology which order is active, so it has to
        // change along with the rows.
        QCOMPARE(browser
                     ->evaluate(session, QStringLiteral("document.getElementById('by-memory')"
                                                        ".getAttribute('aria-pressed')"))
                     .toString(),
                 QStringLiteral("true"));
        QVERIFY(
            browser->evaluate(session, read).toObject().value(QStringLiteral("overflow")).toInt() <=
            0);
        const QStringList exceptions = closePage(session);
        QVERIFY2(exceptions.isEmpty(), qPrintable(exceptions.join(u'\n')));
    }

    void aBigHostStillFits_data()
    {
        // The widths are those of the tab; the height stays the same in the case, so the rows
        // differ in how much has to fit side by side.
        QTest::addColumn<int>("width");
        QTest::newRow("desktop") << 1280;
        QTest::newRow("narrow") << 720;
    }

    void aBigHostStillFits()
    {
        QFETCH(int, width);
        AgentProcess agent;
        QVERIFY(agent.startService(freePort(), kInterval));
        const QString session = openDashboard(agent, kBigHost, width, 900);
        QVERIFY(!session.isEmpty());
        // Cells and interfaces come from the rewritten sample, so these two waits ensure that the
        // layout is measured with everything in place.
        QTRY_COMPARE_WITH_TIMEOUT(page(session).value(QStringLiteral("coreCells")).toInt(), 128,
                                  kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(page(session).value(QStringLiteral("nets")).toArray().size(), 64,
                                  kWaitMs);
        // This figure comes from the hello, which the rewrite changes separately from the samples.
        QCOMPARE(page(session).value(QStringLiteral("cores")).toString(), QStringLiteral("128"));
        // No sideways scrolling, and every core's figure and every interface's
        // rates stay whole inside their boxes.
        const QJsonObject layout = browser
                                       ->evaluate(session, QStringLiteral(R"JS((() => {
  const clipped = (e) => e.scrollWidth > e.clientWidth + 1;
  const cores = [...document.querySelectorAll("#cores .core")];
  const nets = [...document.querySelectorAll("#net-items .item .head")];
  return {
    overflow: document.documentElement.scrollWidth - window.innerWidth,
    narrowestCore: Math.min(...cores.map((e) => e.getBoundingClientRect().width)),
    clippedCores: cores.filter(clipped).length,
    clippedNets: nets.filter(clipped).length,
    netListScrolls: (() => { const l = document.getElementById("net-items");
                             return l.scrollHeight > l.clientHeight; })(),
  };
})())JS"))
                                       .toObject();
        // The value may be negative, as the window's width can include a vertical scroll bar that
        // the document's does not; only a positive one means sideways scrolling.
        QVERIFY2(layout.value(QStringLiteral("overflow")).toInt() <= 0,
                 qPrintable(QJsonDocument(layout).toJson()));
        // In CSS pixels. A missing measurement reads as 0 and fails here, so an empty layout
        // object does not get past this line.
        QVERIFY(layout.value(QStringLiteral("narrowestCore")).toDouble() >= 40);
        QCOMPARE(layout.value(QStringLiteral("clippedCores")).toInt(), 0);
        QCOMPARE(layout.value(QStringLiteral("clippedNets")).toInt(), 0);
        // 64 interfaces scroll inside their card instead of stretching the page.
        QVERIFY(layout.value(QStringLiteral("netListScrolls")).toBool());
        const QString rate = page(session).value(QStringLiteral("nets")).toArray().at(0).toString();
        // Each interface receives 37.5 times 1024 cubed bytes per second, so the text is the same
        // whichever one is listed first.
        QVERIFY2(rate.contains(QLatin1String("rx 37.5 GiB/s")), qPrintable(rate));
        const QJsonArray volumes = page(session).value(QStringLiteral("volumes")).toArray();
        QCOMPARE(volumes.size(), 2);
        // The second volume uses 1 << 29 of 1 << 30 bytes, which is 512 MiB of 1 GiB. The case
        // relies on the page keeping the order of the sample.
        QVERIFY2(volumes.at(1).toString().contains(QLatin1String("512.0 MiB / 1.0 GiB (50.0%)")),
                 qPrintable(volumes.at(1).toString()));
        QVERIFY2(volumes.at(1).toString().contains(QLatin1String("400.0 MiB left for users")),
                 qPrintable(volumes.at(1).toString()));
        // The first volume has no available_bytes, so the page must leave the note out and not
        // show it with a missing value.
        QVERIFY2(!volumes.at(0).toString().contains(QLatin1String("left")),
                 qPrintable(volumes.at(0).toString()));
        const QStringList exceptions = closePage(session);
        QVERIFY2(exceptions.isEmpty(), qPrintable(exceptions.join(u'\n')));
    }

    // Checks the colour that is really computed for the page's background under each scheme, on
    // one tab without a reload.
    void followsTheSystemColourScheme()
    {
        AgentProcess agent;
        QVERIFY(agent.startService(freePort(), kInterval));
        const QString session = openDashboard(agent);
        QVERIFY(!session.isEmpty());
        QTRY_VERIFY2_WITH_TIMEOUT(page(session)
                                      .value(QStringLiteral("status"))
                                      .toString()
                                      .contains(QLatin1String("open")),
                                  qPrintable(lastPage), kWaitMs);
        // Sets the scheme, then returns the background's brightness from 0 to 1, or -1 when no
        // colour could be read. The channels are weighted without gamma correction, which is
        // enough to tell dark from light: white gives 1.0 and a grey of 16 about 0.06.
        const auto luminance = [&](const QString& scheme) {
            browser->call(session, QStringLiteral("Emulation.setEmulatedMedia"),
                          {{QStringLiteral("features"),
                            QJsonArray{QJsonObject{
                                {QStringLiteral("name"), QStringLiteral("prefers-color-scheme")},
                                {QStringLiteral("value"), scheme}}}}});
            // The digits of a text such as "rgb(16, 16, 16)" are taken as numbers; the slice drops
            // an alpha value if there is one.
            const QJsonArray rgb =
                browser
                    ->evaluate(session,
                               QStringLiteral("getComputedStyle(document.body).backgroundColor"
                                              ".match(/\\d+/g).slice(0, 3).map(Number)"))
                    .toArray();
            return rgb.size() == 3
                       ? (0.2126 * rgb.at(0).toDouble() + 0.7152 * rgb.at(1).toDouble() +
                          0.0722 * rgb.at(2).toDouble()) /
                             255.0
                       : -1.0;
        };
        const double dark = luminance(QStringLiteral("dark"));
        const double light = luminance(QStringLiteral("light"));
        // The lower bound is there for the -1 of a failed reading, which would otherwise count as
        // very dark. The light check needs none, as -1 is below 0.8 anyway.
        QVERIFY2(dark >= 0 && dark < 0.2, qPrintable(QString::number(dark)));
        QVERIFY2(light > 0.8, qPrintable(QString::number(light)));
        const QStringList exceptions = closePage(session);
        QVERIFY2(exceptions.isEmpty(), qPrintable(exceptions.join(u'\n')));
    }

    // The page is never reloaded here: it must notice the loss, say so and reconnect on its own.
    void recoversAfterTheAgentRestarts()
    {
        AgentProcess agent;
        // Held for the second start, which has to be reachable at the address the open page came
        // from.
        const quint16 port = freePort();
        QVERIFY(agent.startService(port, kInterval));
        const QString session = openDashboard(agent);
        QVERIFY(!session.isEmpty());
        QTRY_VERIFY2_WITH_TIMEOUT(shownSeq(session) >= 2, qPrintable(lastPage), kWaitMs);

        agent.stop();
        // Waiting for this state before the restart makes sure that the "open" seen later belongs
        // to a new connection.
        QTRY_VERIFY2_WITH_TIMEOUT(page(session)
                                      .value(QStringLiteral("status"))
                                      .toString()
                                      .contains(QLatin1String("closed")),
                                  qPrintable(lastPage), kWaitMs);
        QVERIFY(page(session)
                    .value(QStringLiteral("statusText"))
                    .toString()
                    .contains(QLatin1String("unreachable")));

        // The same port again: the page finds the new agent by itself. Its
        // samples count from 1 again, so a small number means the new one.
        QVERIFY(agent.startService(port, kInterval));
        QTRY_VERIFY2_WITH_TIMEOUT(page(session)
                                      .value(QStringLiteral("status"))
                                      .toString()
                                      .contains(QLatin1String("open")),
                                  qPrintable(lastPage), kWaitMs);
        // An open connection does not yet mean a drawn sample, so the number has to move on from
        // whatever the page shows now. Should that still be the old agent's last one, the new
        // count passes it soon at four samples a second.
        const qint64 seq = shownSeq(session);
        QTRY_VERIFY2_WITH_TIMEOUT(shownSeq(session) > seq, qPrintable(lastPage), kWaitMs);
        QVERIFY(agent.log().contains("Client connected: 127.0.0.1"));
        // Covers the attempts made while the agent was down as well, since each WebSocket the page
        // creates is recorded.
        QVERIFY(onlyTheAgentWasAsked(session, port));
        const QStringList exceptions = closePage(session);
        QVERIFY2(exceptions.isEmpty(), qPrintable(exceptions.join(u'\n')));
    }

    // Silence differs from a lost connection: no close event reaches the page, so it has to notice
    // by itself that samples have stopped.
    void saysSoWhenTheAgentFallsSilent()
    {
        AgentProcess agent;
        QVERIFY(agent.startService(freePort(), kInterval));
        const QString session = openDashboard(agent);
        QVERIFY(!session.isEmpty());
        QTRY_VERIFY2_WITH_TIMEOUT(shownSeq(session) >= 2, qPrintable(lastPage), kWaitMs);

        // Stopped, the agent keeps its connection open but sends nothing.
        QVERIFY(agent.pause(true));
        // The status must be "stalled" and not "closed", which is what the restart case sees when
        // the agent is gone.
        QTRY_VERIFY2_WITH_TIMEOUT(page(session)
                                      .value(QStringLiteral("status"))
                                      .toString()
                                      .contains(QLatin1String("stalled")),
                                  qPrintable(lastPage), kWaitMs);
        QVERIFY(page(session)
                    .value(QStringLiteral("statusText"))
                    .toString()
                    .startsWith(QLatin1String("no sample for ")));
        // The process has to run again before the wait below, which expects the page to return to
        // "open" without being reloaded.
        QVERIFY(agent.pause(false));
        QTRY_VERIFY2_WITH_TIMEOUT(page(session)
                                      .value(QStringLiteral("status"))
                                      .toString()
                                      .contains(QLatin1String("open")),
                                  qPrintable(lastPage), kWaitMs);
        const QStringList exceptions = closePage(session);
        QVERIFY2(exceptions.isEmpty(), qPrintable(exceptions.join(u'\n')));
    }
};

// Creates a QCoreApplication, which gives the sockets and processes their event loop; no GUI is
// needed, as the page is drawn in the browser's own process. The include after it brings in moc's
// output, necessary because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestDashboard)
#include "tst_dashboard.moc"
