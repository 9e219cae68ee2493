// Writes a PNG of the dashboard as headless Chromium renders it.
//   vistrel_screenshot OUT.png [--url URL] [--dark] [--width N] [--seconds N]
// Without --url it starts the built agent on a free loopback port and stops
// it afterwards.
#include "agentprocess.h"
#include "freeport.h"
#include "headlesschromium.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QtTest>

#include <cstdio>

namespace {

// Prints the message and returns 1, so that main can report a failure and leave in one return
// statement. Returning, unlike a call of exit(), runs the destructors of the agent and the browser
// in main.
int fail(const QString& message)
{
    std::fprintf(stderr, "screenshot: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to exist before the processes and the socket below, whose waits run on its event loop.
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("out"), QStringLiteral("The PNG to write."));
    parser.addOptions({
        {QStringLiteral("url"), QStringLiteral("The page of a running agent."),
         QStringLiteral("url")},
        {QStringLiteral("dark"), QStringLiteral("Render with the dark colour scheme.")},
        {QStringLiteral("width"), QStringLiteral("Viewport width (default 1280)."),
         QStringLiteral("pixels"), QStringLiteral("1280")},
        {QStringLiteral("seconds"),
         QStringLiteral("How long the charts fill before the picture (default 20)."),
         QStringLiteral("seconds"), QStringLiteral("20")},
    });
    // Ends the program by itself on --help or an unknown option; what follows sees only options
    // that parsed.
    parser.process(application);
    if (parser.positionalArguments().size() != 1)
        return fail(QStringLiteral("give the PNG to write"));
    const QString out = parser.positionalArguments().constFirst();
    // Text that is no number becomes 0, which the lower bound of 320 then refuses.
    const int width = parser.value(QStringLiteral("width")).toInt();
    const int seconds = parser.value(QStringLiteral("seconds")).toInt();
    if (width < 320 || seconds < 0 || seconds > 600)
        return fail(QStringLiteral("invalid --width or --seconds"));

    // Declared outside the if, so that it lives until main returns, and before the browser, so
    // that it is destroyed after it. With --url it is never started.
    AgentProcess agent;
    QString url = parser.value(QStringLiteral("url"));
    if (url.isEmpty()) {
        if (!agent.startService(freePort(), {QStringLiteral("-i"), QStringLiteral("500")}))
            return fail(QStringLiteral("the agent did not start: ") +
                        QString::fromUtf8(agent.log()));
        url = agent.pageUrl();
    }

    HeadlessChromium browser;
    QString error;
    if (!browser.start(&error))
        return fail(error);
    const QString session = browser.openPage(width, 900, &error);
    if (session.isEmpty())
        return fail(error);
    // Set before the navigation, so that the page is dark from its first paint.
    if (parser.isSet(QStringLiteral("dark")))
        browser.call(session, QStringLiteral("Emulation.setEmulatedMedia"),
                     {{QStringLiteral("features"),
                       QJsonArray{QJsonObject{
                           {QStringLiteral("name"), QStringLiteral("prefers-color-scheme")},
                           {QStringLiteral("value"), QStringLiteral("dark")}}}}});
    browser.call(session, QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url}});
    // A failed evaluation, as when the status element is not there yet, gives an empty string and
    // so false; polling can begin right after the navigation.
    const auto live = [&] {
        return browser
            .evaluate(session, QStringLiteral("document.getElementById('status').className"))
            .toString()
            .contains(QLatin1String("open"));
    };
    if (!QTest::qWaitFor(live, 30000))
        return fail(QStringLiteral("the page did not go live at ") + url + QStringLiteral(": ") +
                    browser
                        .evaluate(session, QStringLiteral("location.href + ' ' + "
                                                          "document.getElementById('status')"
                                                          ".textContent"))
                        .toString());
    // Waits with the event loop running, so the browser's messages are still handled. The limit of
    // 600 seconds keeps the product at 600000 at most, well inside an int.
    QTest::qWait(seconds * 1000);
    if (!live())
        return fail(QStringLiteral("the page lost its agent"));

    // The whole page, however tall.
    const int height =
        browser
            .evaluate(session, QStringLiteral("Math.ceil(document.querySelector('main')"
                                              ".getBoundingClientRect().bottom)"))
            .toInt();
    // The viewport is stretched to the content's height, since the capture takes what the viewport
    // shows. A height that could not be read is 0 and becomes 600; one of 12000 becomes 8000.
    // Scale factor 1 makes one CSS pixel one pixel of the picture.
    browser.call(session, QStringLiteral("Emulation.setDeviceMetricsOverride"),
                 {{QStringLiteral("width"), width},
                  {QStringLiteral("height"), qBound(600, height, 8000)},
                  {QStringLiteral("deviceScaleFactor"), 1},
                  {QStringLiteral("mobile"), false}});
    // The charts redraw on resize; give that a frame.
    browser.evaluate(session,
                     QStringLiteral("new Promise((r) => requestAnimationFrame(() => r(1)))"));
    const QJsonObject shot = browser.call(session, QStringLiteral("Page.captureScreenshot"),
                                          {{QStringLiteral("format"), QStringLiteral("png")}});
    // An error answer is an empty object, which decodes to an empty array, so the one check below
    // covers a failed capture too.
    const QByteArray png =
        QByteArray::fromBase64(shot.value(QStringLiteral("data")).toString().toLatin1());
    if (png.isEmpty())
        return fail(QStringLiteral("no picture: ") + browser.lastError());
    QFile file(out);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size())
        return fail(QStringLiteral("could not write ") + out);
    std::printf("%s: %lld bytes from %s\n", qPrintable(out), static_cast<long long>(png.size()),
                qPrintable(url));
    return 0;
}
