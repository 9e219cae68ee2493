// The process information calls, the time base and the user directory of
// the recorded Mac.

#include "collect/macos/darwin.h"
#include "collect/macos/standin/ledger.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace collect::darwin {

using standin::current;
using standin::ledger;

namespace {

// The returned pointer goes into the current Mac's process vector, so it holds only until a test
// changes that list. A pid recorded twice gives its first entry, and an unknown pid gives null,
// which proc_pidinfo answers as a process that is gone.
const standin::Process* findProcess(int pid)
{
    const auto& processes = current().processes;
    const auto found = std::find_if(processes.begin(), processes.end(),
                                    [pid](const standin::Process& p) { return p.pid == pid; });
    return found != processes.end() ? &*found : nullptr;
}

// Copies at most size bytes of text, NUL-terminated only when there is room,
// as the system fills its fixed name fields.
void copyName(char* field, std::size_t size, const QByteArray& text)
{
    // Clearing the whole field first leaves zeros behind a short name. A text of size bytes or
    // more fills the field to the end and leaves no NUL.
    std::memset(field, 0, size);
    std::memcpy(field, text.constData(), std::min(size, std::size_t(text.size())));
}

} // namespace

int proc_listallpids(void* buffer, int bufferSize)
{
    // Without a buffer the call is a question about the count. The answer is processCount, set
    // apart from the process list, so a test can let the count and the later listing disagree, as
    // when processes start or end in between.
    if (!buffer) {
        if (bufferSize != 0) {
            ledger().fault(
                QStringLiteral("proc_listallpids of %1 bytes into no buffer").arg(bufferSize));
            return -1;
        }
        if (current().fails("proc_listallpids"))
            return -1;
        return current().processCount;
    }
    // Misuse is recorded before the scripted failures are looked at, so a bad size is a fault even
    // when the call is set to fail. With a four-byte pid_t, 10 bytes is a fault and 12 bytes has
    // room for three pids.
    if (bufferSize <= 0 || bufferSize % int(sizeof(pid_t)) != 0) {
        ledger().fault(
            QStringLiteral("proc_listallpids into %1 bytes, not whole pids").arg(bufferSize));
        return -1;
    }
    if (current().fails("proc_listallpids"))
        return -1;
    const auto& processes = current().processes;
    const std::size_t room = std::size_t(bufferSize) / sizeof(pid_t);
    // A buffer that is too small gets the first pids and no error: room for three out of five
    // processes returns 3. The return value is a count of pids, not of bytes.
    const std::size_t listed = std::min(room, processes.size());
    auto* pids = static_cast<pid_t*>(buffer);
    for (std::size_t i = 0; i < listed; ++i)
        pids[i] = processes[i].pid;
    return int(listed);
}

int proc_pidinfo(int pid, int flavor, std::uint64_t arg, void* buffer, int bufferSize)
{
    std::size_t size = 0;
    if (flavor == procPidTBsdInfo)
        size = sizeof(proc_bsdinfo);
    else if (flavor == procPidTaskInfo)
        size = sizeof(proc_taskinfo);
    // A flavour other than the two above leaves size at 0 and ends here. The sign is tested before
    // the cast because -1 as a size_t would pass as an enormous buffer. A buffer larger than the
    // structure is accepted.
    if (size == 0 || arg != 0 || !buffer || bufferSize < 0 || std::size_t(bufferSize) < size) {
        ledger().fault(QStringLiteral("proc_pidinfo of flavour %1, argument %2, into %3 bytes")
                           .arg(flavor)
                           .arg(arg)
                           .arg(bufferSize));
        return 0;
    }
    const standin::Process* process = findProcess(pid);
    // These failures return 0 without a ledger fault, since a process may end between listing and
    // asking. A test can fail the call for every process, or for one alone by a name such as
    // "proc_pidinfo 42".
    if (!process || process->vanishes || current().fails("proc_pidinfo") ||
        current().fails(QByteArray("proc_pidinfo ") + QByteArray::number(pid)))
        return 0;
    if (flavor == procPidTBsdInfo) {
        proc_bsdinfo info{};
        info.pbi_pid = std::uint32_t(process->pid);
        info.pbi_uid = process->uid;
        // Copying one byte less than the field holds keeps the zero from the initialisation at its
        // end, so pbi_comm is always terminated. pbi_name below may be filled completely, so its
        // reader has to stop at the field's size.
        copyName(info.pbi_comm, sizeof info.pbi_comm - 1, process->comm);
        copyName(info.pbi_name, sizeof info.pbi_name, process->name);
        info.pbi_start_tvsec = process->startSec;
        info.pbi_start_tvusec = process->startUsec;
        std::memcpy(buffer, &info, sizeof info);
    } else {
        proc_taskinfo info{};
        info.pti_virtual_size = process->residentBytes * 4;
        info.pti_resident_size = process->residentBytes;
        // Both times stay in mach absolute time units; a reader scales them by numer/denom from
        // mach_timebase_info. At 125/3, 24 units are 1000 nanoseconds.
        info.pti_total_user = process->userTime;
        info.pti_total_system = process->systemTime;
        std::memcpy(buffer, &info, sizeof info);
    }
    return int(size);
}

kern_return_t mach_timebase_info(mach_timebase_info_t info)
{
    if (!info) {
        ledger().fault(QStringLiteral("mach_timebase_info with nowhere to put it"));
        return 4; // KERN_INVALID_ARGUMENT
    }
    if (current().fails("mach_timebase_info"))
        return 5; // KERN_FAILURE
    info->numer = current().timebaseNumer;
    info->denom = current().timebaseDenom;
    return kernSuccess;
}

int getpwuid_r(uid_t uid, struct passwd* entry, char* buffer, std::size_t bufferSize,
               struct passwd** result)
{
    if (!entry || !buffer || !result) {
        ledger().fault(QStringLiteral("getpwuid_r without an entry, a buffer or a result"));
        return EINVAL;
    }
    *result = nullptr;
    if (current().fails("getpwuid_r"))
        return EIO;
    // An unknown uid is not an error: the call returns 0 and *result stays null. Callers therefore
    // have to test the result as well as the return code.
    const auto found = current().userNames.constFind(uid);
    if (found == current().userNames.cend())
        return 0;
    const QByteArray& name = *found;
    // The terminating NUL needs room too: "anna" takes 5 bytes, and a buffer of 4 gives ERANGE.
    if (bufferSize < std::size_t(name.size()) + 1)
        return ERANGE;
    std::memcpy(buffer, name.constData(), std::size_t(name.size()) + 1);
    // The name lives in the caller's buffer, so the entry is usable only as long as that buffer.
    // Fields of the entry other than the name and uid are left as they were.
    entry->pw_name = buffer;
    entry->pw_uid = uid;
    *result = entry;
    return 0;
}

} // namespace collect::darwin
