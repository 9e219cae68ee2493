// The loop configuration as a plain structure, which the library frees
// (the newer one is 3.12 on only).
#define FUSE_USE_VERSION 32
#include "hangingfs.h"

#include <fuse3/fuse_lowlevel.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

HangingFileSystem* self(fuse_req_t request)
{
    return static_cast<HangingFileSystem*>(fuse_req_userdata(request));
}

// Besides its root, the file system holds one file.
constexpr fuse_ino_t kFileInode = FUSE_ROOT_ID + 1;

void rootAttributes(struct stat* attributes)
{
    std::memset(attributes, 0, sizeof *attributes);
    attributes->st_ino = FUSE_ROOT_ID;
    attributes->st_mode = S_IFDIR | 0755;
    attributes->st_nlink = 2;
}

void fileAttributes(const HangingFileSystem& fs, struct stat* attributes)
{
    std::memset(attributes, 0, sizeof *attributes);
    attributes->st_ino = kFileInode;
    attributes->st_mode = S_IFREG | 0644;
    attributes->st_nlink = 1;
    attributes->st_size = off_t(fs.fileText().size());
}

// Whether a request of this kind waits, and if so until it may go on.
bool mayGoOn(fuse_req_t request)
{
    HangingFileSystem* fs = self(request);
    return !fs->waitsForEverything() || fs->waitForRelease(request);
}

void onGetattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*)
{
    self(request)->countRequest(false);
    if (!mayGoOn(request)) {
        fuse_reply_err(request, EINTR);
        return;
    }
    struct stat attributes;
    if (inode == FUSE_ROOT_ID)
        rootAttributes(&attributes);
    else if (inode == kFileInode)
        fileAttributes(*self(request), &attributes);
    else {
        fuse_reply_err(request, ENOENT);
        return;
    }
    fuse_reply_attr(request, &attributes, 0);
}

void onLookup(fuse_req_t request, fuse_ino_t parent, const char* name)
{
    self(request)->countRequest(false);
    if (!mayGoOn(request)) {
        fuse_reply_err(request, EINTR);
        return;
    }
    if (parent != FUSE_ROOT_ID || self(request)->fileName() != name) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    fuse_entry_param entry;
    std::memset(&entry, 0, sizeof entry);
    entry.ino = kFileInode;
    fileAttributes(*self(request), &entry.attr);
    fuse_reply_entry(request, &entry);
}

void onOpen(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file)
{
    self(request)->countRequest(false);
    if (inode != kFileInode) {
        fuse_reply_err(request, EISDIR);
        return;
    }
    // Every read asks the file system, as every read of an attribute asks
    // its driver.
    file->direct_io = 1;
    file->keep_cache = 0;
    fuse_reply_open(request, file);
}

void onRead(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, fuse_file_info*)
{
    HangingFileSystem* fs = self(request);
    fs->countRequest(false);
    fs->countRead();
    if (!fs->waitForRelease(request, true)) {
        fuse_reply_err(request, EINTR);
        return;
    }
    const QByteArray& text = fs->fileText();
    const qsizetype from = std::clamp<qsizetype>(qsizetype(offset), 0, text.size());
    const qsizetype length = std::min<qsizetype>(qsizetype(size), text.size() - from);
    fuse_reply_buf(request, text.constData() + from, size_t(length));
}

void onStatfs(fuse_req_t request, fuse_ino_t)
{
    self(request)->countRequest(true);
    if (!mayGoOn(request)) {
        fuse_reply_err(request, EINTR);
        return;
    }
    struct statvfs space;
    std::memset(&space, 0, sizeof space);
    space.f_bsize = 4096;
    space.f_frsize = 4096;
    space.f_blocks = 1000;
    space.f_bfree = 250;
    space.f_bavail = 200;
    space.f_namemax = 255;
    fuse_reply_statfs(request, &space);
}

// Called by the library, the request's lock held, when its caller is killed.
struct Interruption
{
    HangingFileSystem* fs;
    bool happened;
};

void onInterrupt(fuse_req_t, void* data)
{
    auto* interruption = static_cast<Interruption*>(data);
    interruption->fs->interrupted(&interruption->happened);
}

} // namespace

HangingFileSystem::HangingFileSystem(const QString& mountPoint, const QString& subtype,
                                     const QString& source, bool startReleased)
    : released(startReleased), everythingWaits(true), name("file")
{
    mount(mountPoint, "fsname=" + source.toUtf8() + ",subtype=" + subtype.toUtf8());
}

HangingFileSystem::HangingFileSystem(const QString& mountPoint, const QByteArray& fileName,
                                     const QByteArray& text)
    : everythingWaits(false), name(fileName), text(text)
{
    mount(mountPoint, "fsname=vistrel-hangingfs,subtype=vistreltest");
}

void HangingFileSystem::mount(const QString& mountPoint, const QByteArray& options)
{
    fuse_lowlevel_ops operations;
    std::memset(&operations, 0, sizeof operations);
    operations.getattr = onGetattr;
    operations.lookup = onLookup;
    operations.open = onOpen;
    operations.read = onRead;
    operations.statfs = onStatfs;

    char program[] = "vistrel-hangingfs";
    char dashO[] = "-o";
    QByteArray optionText = options;
    char* argv[] = {program, dashO, optionText.data(), nullptr};
    fuse_args arguments = FUSE_ARGS_INIT(3, argv);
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
        session = nullptr;
        return;
    }
    mounted = true;
    // Threads of their own for the requests, so that one waiting holds up
    // no other, and the kernel's word that a caller was killed gets through.
    loop = std::thread([this] {
        fuse_loop_config config;
        std::memset(&config, 0, sizeof config);
        config.max_idle_threads = 4;
        fuse_session_loop_mt(session, &config);
    });
}

HangingFileSystem::~HangingFileSystem()
{
    release();
    if (session) {
        fuse_session_exit(session);
        // Unmounting ends the connection, which wakes the serving threads.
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
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    releasedChanged.notify_all();
}

bool HangingFileSystem::waitForRelease(fuse_req* request, bool read)
{
    Interruption interruption{this, false};
    // Takes the request's lock, and calls onInterrupt at once when the
    // caller is already gone.
    fuse_req_interrupt_func(request, onInterrupt, &interruption);
    bool goOn;
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (read)
            ++waitingReadCount;
        releasedChanged.wait(lock, [&] { return released || interruption.happened; });
        if (read)
            --waitingReadCount;
        goOn = released;
    }
    // Waits for a call of onInterrupt under way: interruption goes with
    // this frame.
    fuse_req_interrupt_func(request, nullptr, nullptr);
    return goOn;
}

void HangingFileSystem::interrupted(bool* flag)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        *flag = true;
    }
    releasedChanged.notify_all();
}

void HangingFileSystem::countRequest(bool statfs)
{
    ++requestCount;
    if (statfs)
        ++statfsCount;
}
