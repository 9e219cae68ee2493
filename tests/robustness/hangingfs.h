#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

struct fuse_session;

// A FUSE file system mounted for one test, holding one empty file named
// "file", whose every request (statfs, getattr, lookup) waits until the test
// releases it: a network file system
// whose server has gone away. Served by a thread of this process. The
// destructor releases it, unmounts it and joins the thread, however the test
// ends.
class HangingFileSystem
{
public:
    // The mount's type reads "fuse." followed by subtype; source is what the
    // mount table shows as its device.
    HangingFileSystem(const QString& mountPoint, const QString& subtype, const QString& source,
                      bool startReleased = false);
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

    // Called from the serving thread.
    void waitForRelease();
    void countRequest(bool statfs);

private:
    fuse_session* session = nullptr;
    std::thread loop;
    std::mutex mutex;
    std::condition_variable releasedChanged;
    bool released = false;
    bool mounted = false;
    QString failure;
    std::atomic<int> requestCount{0};
    std::atomic<int> statfsCount{0};
};
