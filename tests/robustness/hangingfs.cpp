// Mounts a tiny file system through libfuse's low-level interface and holds back its answers until
// the test lets go. The constructor mounts it and starts a thread in the session loop, which calls
// the handlers here; each finds its object through the request's user data, counts the request,
// blocks in waitForRelease and only then replies. The loop handles one request at a time, so while
// one is held, later ones are neither read nor counted. Release is one-way: once given, requests
// pass straight through.
#define FUSE_USE_VERSION 31
#include "hangingfs.h"

#include <fuse3/fuse_lowlevel.h>

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

HangingFileSystem* self(fuse_req_t request)
{
    return static_cast<HangingFileSystem*>(fuse_req_userdata(request));
}

// Besides its root, the file system holds one empty file, "file".
constexpr fuse_ino_t kFileInode = FUSE_ROOT_ID + 1;

void rootAttributes(struct stat* attributes)
{
    std::memset(attributes, 0, sizeof *attributes);
    attributes->st_ino = FUSE_ROOT_ID;
    attributes->st_mode = S_IFDIR | 0755;
    attributes->st_nlink = 2;
}

void fileAttributes(struct stat* attributes)
{
    std::memset(attributes, 0, sizeof *attributes);
    attributes->st_ino = kFileInode;
    attributes->st_mode = S_IFREG | 0644;
    attributes->st_nlink = 1;
}

void onGetattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*)
{
    // Counted before the wait, so that a test can see a request that is still stuck.
    self(request)->countRequest(false);
    self(request)->waitForRelease();
    struct stat attributes;
    if (inode == FUSE_ROOT_ID)
        rootAttributes(&attributes);
    else if (inode == kFileInode)
        fileAttributes(&attributes);
    else {
        fuse_reply_err(request, ENOENT);
        return;
    }
    // A validity of 0 seconds keeps the kernel from caching the attributes, so the next stat asks
    // here again.
    fuse_reply_attr(request, &attributes, 0);
}

void onLookup(fuse_req_t request, fuse_ino_t parent, const char* name)
{
    self(request)->countRequest(false);
    self(request)->waitForRelease();
    if (parent != FUSE_ROOT_ID || std::strcmp(name, "file") != 0) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    fuse_entry_param entry;
    // Zeroing also leaves both cache timeouts at 0, so the kernel does not remember the name or
    // its attributes.
    std::memset(&entry, 0, sizeof entry);
    entry.ino = kFileInode;
    fileAttributes(&entry.attr);
    fuse_reply_entry(request, &entry);
}

void onStatfs(fuse_req_t request, fuse_ino_t)
{
    self(request)->countRequest(true);
    self(request)->waitForRelease();
    struct statvfs space;
    std::memset(&space, 0, sizeof space);
    space.f_bsize = 4096;
    space.f_frsize = 4096;
    // In blocks of 4096 bytes: 4096000 bytes in all, 250 blocks free, of which 200 are open to
    // unprivileged users.
    space.f_blocks = 1000;
    space.f_bfree = 250;
    space.f_bavail = 200;
    space.f_namemax = 255;
    fuse_reply_statfs(request, &space);
}

} // namespace

HangingFileSystem::HangingFileSystem(const QString& mountPoint, const QString& subtype,
                                     const QString& source, bool startReleased)
    : released(startReleased)
{
    fuse_lowlevel_ops operations;
    std::memset(&operations, 0, sizeof operations);
    operations.getattr = onGetattr;
    operations.lookup = onLookup;
    operations.statfs = onStatfs;

    // A comma in either string would begin another mount option.
    const QByteArray options = "fsname=" + source.toUtf8() + ",subtype=" + subtype.toUtf8();
    char program[] = "vistrel-hangingfs";
    char dashO[] = "-o";
    QByteArray optionText = options;
    char* argv[] = {program, dashO, optionText.data(), nullptr};
    fuse_args arguments = FUSE_ARGS_INIT(3, argv);
    // The last argument is the user data that self() casts back, so it must stay a
    // HangingFileSystem pointer.
    session = fuse_session_new(&arguments, &operations, sizeof operations, this);
    // Parsing may have copied the arguments; they are ours to free.
    fuse_opt_free_args(&arguments);
    if (!session) {
        failure = QStringLiteral("fuse_session_new failed");
        return;
    }
    if (fuse_session_mount(session, mountPoint.toLocal8Bit().constData()) != 0) {
        failure = QStringLiteral("mounting on %1 failed").arg(mountPoint);
        fuse_session_destroy(session);
        // Null tells the destructor that there is nothing left to exit, unmount or join.
        session = nullptr;
        return;
    }
    mounted = true;
    loop = std::thread([this] { fuse_session_loop(session); });
}

HangingFileSystem::~HangingFileSystem()
{
    // Must come first: a handler still blocked in waitForRelease would keep the loop from
    // returning, and the join below would hang.
    release();
    if (session) {
        fuse_session_exit(session);
        // Unmounting ends the connection, which wakes the serving thread.
        if (mounted)
            fuse_session_unmount(session);
        if (loop.joinable())
            loop.join();
        fuse_session_destroy(session);
    }
}

void HangingFileSystem::release()
{
    {
        // Changed under the lock, so that a waiter cannot test the flag, miss the notification and
        // then sleep for good.
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    releasedChanged.notify_all();
}

void HangingFileSystem::waitForRelease()
{
    std::unique_lock<std::mutex> lock(mutex);
    releasedChanged.wait(lock, [this] { return released; });
}

void HangingFileSystem::countRequest(bool statfs)
{
    ++requestCount;
    if (statfs)
        ++statfsCount;
}
