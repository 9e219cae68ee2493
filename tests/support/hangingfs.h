#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

struct fuse_session;
struct fuse_req;

// A FUSE file system mounted for one test, holding one file, served by
// threads of this process until the test releases it. Either every request
// (statfs, getattr, lookup) waits, as on a network file system whose server
// has gone away, or only the file's reads do, as on a slow driver's
// attribute: it is found and opened at once, and its reads hand out its
// text once released. A waiting request whose caller is killed is answered
// with EINTR, so that the caller can go. The destructor releases it,
// unmounts it and joins the threads, however the test ends.
class HangingFileSystem
{
public:
    // Every request waits. The mount's type reads "fuse." followed by
    // subtype; source is what the mount table shows as its device. The file
    // is "file", and empty.
    HangingFileSystem(const QString& mountPoint, const QString& subtype, const QString& source,
                      bool startReleased = false);
    // Only reads of the one file, fileName, wait; then they give text.
    HangingFileSystem(const QString& mountPoint, const QByteArray& fileName,
                      const QByteArray& text);
    ~HangingFileSystem();
    HangingFileSystem(const HangingFileSystem&) = delete;
    HangingFileSystem& operator=(const HangingFileSystem&) = delete;

    bool isMounted() const { return mounted; }
    QString error() const { return failure; }

    // Lets every waiting request and all later ones go on.
    void release();
    // Requests that reached the file system so far (the kernel's own at
    // mount time included).
    int requests() const { return requestCount; }
    int statfsRequests() const { return statfsCount; }
    // Reads of the file that reached it so far, and those waiting now.
    int reads() const { return readCount; }
    int waitingReads() const { return waitingReadCount; }

    // Called from the serving threads. Whether the request goes on (else
    // its caller was killed while it waited).
    bool waitForRelease(fuse_req* request, bool read = false);
    void countRequest(bool statfs);
    void countRead() { ++readCount; }
    bool waitsForEverything() const { return everythingWaits; }
    const QByteArray& fileName() const { return name; }
    const QByteArray& fileText() const { return text; }
    void interrupted(bool* flag);

private:
    void mount(const QString& mountPoint, const QByteArray& options);

    fuse_session* session = nullptr;
    std::thread loop;
    std::mutex mutex;
    std::condition_variable releasedChanged;
    bool released = false;
    bool mounted = false;
    const bool everythingWaits;
    const QByteArray name;
    const QByteArray text;
    QString failure;
    std::atomic<int> requestCount{0};
    std::atomic<int> statfsCount{0};
    std::atomic<int> readCount{0};
    std::atomic<int> waitingReadCount{0};
};
