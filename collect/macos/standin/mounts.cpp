// The mount table and the file systems of the recorded Mac.

#include "collect/macos/darwin.h"
#include "collect/macos/standin/ledger.h"

#include <algorithm>
#include <cstring>

namespace collect::darwin {

using standin::current;
using standin::ledger;

namespace {

// Copies text into a fixed field, cut short if need be and always ended.
template <std::size_t N> void setField(char (&field)[N], const QByteArray& text)
{
    // A 20-byte text in a 16-byte field keeps 15 bytes. The memset then always has at least one
    // byte to clear, which ends the string.
    const std::size_t length = std::min(N - 1, std::size_t(text.size()));
    std::memcpy(field, text.constData(), length);
    std::memset(field + length, 0, N - length);
}

void fill(struct statfs& figures, const standin::Mount& mount)
{
    figures = {};
    figures.f_bsize = mount.blockSize;
    figures.f_iosize = 1 << 20;
    figures.f_blocks = mount.blocks;
    figures.f_bfree = mount.freeBlocks;
    figures.f_bavail = mount.availableBlocks;
    figures.f_flags = mount.dontBrowse ? mntDontBrowse : 0;
    setField(figures.f_fstypename, mount.fsType);
    setField(figures.f_mntonname, mount.mountPoint);
    setField(figures.f_mntfromname, mount.device);
}

} // namespace

int getmntinfo(struct statfs** list, int flags)
{
    if (!list) {
        ledger().fault(QStringLiteral("getmntinfo with nowhere to put the list"));
        return 0;
    }
    // Waiting asks every mounted file system, the hung ones too.
    if (flags != mntNoWait)
        ledger().fault(
            QStringLiteral("getmntinfo with flags %1, which waits on every mount").arg(flags));
    // A result of 0 is how failure shows here, since the return value is the number of mounts.
    if (current().fails("getmntinfo")) {
        *list = nullptr;
        return 0;
    }
    // The table belongs to the recorded Mac, so the caller must not free it, and the next call
    // overwrites it. Hung mounts are listed like the others, from their recorded figures.
    std::vector<struct statfs>& table = current().mountTable;
    table.assign(current().mounts.size(), {});
    for (std::size_t i = 0; i < table.size(); ++i)
        fill(table[i], current().mounts[i]);
    *list = table.data();
    return int(table.size());
}

int statfs(const char* path, struct statfs* figures)
{
    if (!path || !figures) {
        ledger().fault(QStringLiteral("statfs with no path or nowhere to put the figures"));
        return -1;
    }
    // Noted before the lookup, so paths whose statfs fails are listed too.
    current().statfsAsked.append(QByteArray(path));
    const auto& mounts = current().mounts;
    // The path must equal a mount point exactly; a directory below one is not traced to its mount
    // and fails.
    const auto mount = std::find_if(mounts.begin(), mounts.end(), [path](const standin::Mount& m) {
        return m.mountPoint == path;
    });
    // Set failures come before the hang test, so a mount marked both ways fails without a fault.
    if (mount == mounts.end() || mount->statfsFails || current().fails("statfs"))
        return -1;
    if (mount->hangs) {
        ledger().fault(QStringLiteral("statfs of %1, a hung mount: it would never return")
                           .arg(QString::fromUtf8(path)));
        return -1;
    }
    fill(*figures, *mount);
    return 0;
}

} // namespace collect::darwin
