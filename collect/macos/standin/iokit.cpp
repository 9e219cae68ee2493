// The IOKit registry of the recorded Mac, and its SMC user client.

#include "collect/macos/darwin.h"
#include "collect/macos/standin/ledger.h"

#include <cstring>

namespace collect::darwin {

using standin::current;
using standin::IoHandle;
using standin::ledger;
using standin::Object;
using standin::refTo;
using standin::RegistryEntry;

namespace {

// These values exceed the largest signed 32-bit number, hence the casts to kern_return_t. Callers
// in this program need only see that they differ from kernSuccess.
constexpr kern_return_t ioReturnError = kern_return_t(0xE00002BC);
constexpr kern_return_t ioReturnBadArgument = kern_return_t(0xE00002C2);
constexpr kern_return_t ioReturnNoDevice = kern_return_t(0xE00002C0);
constexpr kern_return_t ioReturnNotPrivileged = kern_return_t(0xE00002C1);

// The SMC block as the SMC sees it.
constexpr std::size_t smcBlockSize = 80;
// Byte offsets into the 80-byte block; the caller's SmcKeyData has to place its fields at the same
// ones. The key, data size and type take four bytes each, the result and command one each. The
// data runs from 48 to 79, so its 32 bytes end exactly at the block's end.
constexpr std::size_t smcKeyAt = 0;
constexpr std::size_t smcDataSizeAt = 28;
constexpr std::size_t smcDataTypeAt = 32;
constexpr std::size_t smcResultAt = 40;
constexpr std::size_t smcCommandAt = 42;
constexpr std::size_t smcBytesAt = 48;
constexpr unsigned char smcKeyNotFound = 0x84;

// A null handle gives a null entry, so callers can nest the ledger lookup in this call and test
// once. The index in a handle must be valid for the current Mac, as at() throws otherwise.
const RegistryEntry* entryOf(const IoHandle* handle)
{
    if (!handle)
        return nullptr;
    return &current().entries().at(std::size_t(handle->entry));
}

// Names an entry for the origin texts: its first class, or a text such as "entry 3" when it has
// none.
QString entryName(int entry)
{
    const QStringList& classes = current().entries().at(std::size_t(entry)).classes;
    return classes.isEmpty() ? QStringLiteral("entry %1").arg(entry) : classes.first();
}

// A wrong or null plane is only recorded; the calling function carries on as if the plane were
// right.
void checkPlane(const char* plane, const char* call)
{
    if (!plane || std::strcmp(plane, "IOService") != 0)
        ledger().fault(
            QStringLiteral("%1 in a plane other than IOService").arg(QLatin1String(call)));
}

const Object* keyString(CFStringRef key, const char* call)
{
    return ledger().object(key, call, Object::Kind::String);
}

const standin::Value* findProperty(const RegistryEntry& entry, const QString& key)
{
    // The first property of that name wins. The pointer leads into the entry's own list, so
    // callers copy the value before handing it out.
    for (const auto& [name, value] : entry.properties) {
        if (name == key)
            return &value;
    }
    return nullptr;
}

// The matching dictionary is consumed whatever the outcome, as IOKit does.
const Object* consumeMatching(CFDictionaryRef matching, const char* call)
{
    const Object* found = ledger().object(matching, call, Object::Kind::Dictionary);
    if (!found)
        return nullptr;
    // A dictionary made another way, for example by CFDictionaryCreate, is refused and not
    // released, so it remains the caller's.
    if (!found->matching) {
        ledger().fault(QStringLiteral("%1 of a dictionary not made by IOServiceMatching")
                           .arg(QLatin1String(call)));
        return nullptr;
    }
    // The object is returned after its release and callers still read matchingClass from it. This
    // relies on the ledger keeping a released object's memory.
    ledger().release(matching, call);
    return found;
}

QList<int> entriesOfClass(const QByteArray& className)
{
    QList<int> matches;
    const auto& entries = current().entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // An entry matches on any class in its list, not just the first, so one listed under two
        // classes is found by either. Matches keep the order of the recorded entries.
        if (entries[i].classes.contains(QString::fromUtf8(className)))
            matches.append(int(i));
    }
    return matches;
}

// Each call adds a new handle, even for an entry that already has one, and the caller has to
// release each of them.
io_object_t entryHandle(int entry, const QString& origin)
{
    IoHandle handle;
    handle.kind = IoHandle::Kind::Entry;
    handle.entry = entry;
    handle.origin = origin;
    return ledger().addHandle(handle);
}

} // namespace

CFMutableDictionaryRef IOServiceMatching(const char* className)
{
    if (!className) {
        ledger().fault(QStringLiteral("IOServiceMatching of no class"));
        return nullptr;
    }
    if (current().fails("IOServiceMatching"))
        return nullptr;
    Object* matching = ledger().make(Object::Kind::Dictionary,
                                     QStringLiteral("IOServiceMatching(%1)").arg(className));
    // The flag is what consumeMatching looks for. The class is kept beside the members, not among
    // them, so a lookup in this dictionary finds nothing.
    matching->matching = true;
    matching->matchingClass = className;
    return refTo<CFMutableDictionaryRef>(matching);
}

kern_return_t IOServiceGetMatchingServices(mach_port_t mainPort, CFDictionaryRef matching,
                                           io_iterator_t* iterator)
{
    if (mainPort != mainPortDefault)
        ledger().fault(
            QStringLiteral("IOServiceGetMatchingServices on a port other than the default"));
    // This comes before the checks on the iterator pointer and the forced failure, so the caller's
    // reference is already used up when one of those returns an error. The caller must not release
    // the dictionary after a failed call.
    const Object* found = consumeMatching(matching, "IOServiceGetMatchingServices");
    if (!iterator) {
        ledger().fault(
            QStringLiteral("IOServiceGetMatchingServices with nowhere to put the iterator"));
        return ioReturnBadArgument;
    }
    if (!found)
        return ioReturnBadArgument;
    if (current().fails("IOServiceGetMatchingServices"))
        return ioReturnError;
    IoHandle handle;
    handle.kind = IoHandle::Kind::Iterator;
    // The matches are fixed when the iterator is made. No match is still a success: the iterator
    // exists, must be released, and ends at its first step.
    handle.items = entriesOfClass(found->matchingClass);
    handle.origin = QStringLiteral("IOServiceGetMatchingServices(%1)")
                        .arg(QString::fromUtf8(found->matchingClass));
    *iterator = ledger().addHandle(handle);
    return kernSuccess;
}

io_service_t IOServiceGetMatchingService(mach_port_t mainPort, CFDictionaryRef matching)
{
    if (mainPort != mainPortDefault)
        ledger().fault(
            QStringLiteral("IOServiceGetMatchingService on a port other than the default"));
    const Object* found = consumeMatching(matching, "IOServiceGetMatchingService");
    // The dictionary has been consumed by this point. A 0 can mean a bad dictionary, a forced
    // failure or, below, no match.
    if (!found || current().fails("IOServiceGetMatchingService"))
        return 0;
    const QList<int> matches = entriesOfClass(found->matchingClass);
    if (matches.isEmpty())
        return 0;
    // With several matches only the first in recorded order is returned; the plural call above is
    // the way to reach the others.
    return entryHandle(matches.first(), QStringLiteral("IOServiceGetMatchingService(%1)")
                                            .arg(QString::fromUtf8(found->matchingClass)));
}

io_object_t IOIteratorNext(io_iterator_t iterator)
{
    IoHandle* handle = ledger().handle(iterator, "IOIteratorNext", IoHandle::Kind::Iterator);
    // The position does not move at the end, so an exhausted iterator goes on returning 0.
    if (!handle || handle->next >= handle->items.size())
        return 0;
    // The position moves on before entryHandle adds to the ledger, and the iterator's handle is
    // not used after that. With items 4 and 7, successive calls give handles for entry 4, then
    // entry 7, then 0.
    const int entry = handle->items.at(handle->next++);
    return entryHandle(entry, QStringLiteral("IOIteratorNext(%1)").arg(entryName(entry)));
}

kern_return_t IOObjectRelease(io_object_t object)
{
    ledger().releaseHandle(object, "IOObjectRelease", IoHandle::Kind::Entry);
    // The return code does not depend on what the ledger finds, so a caller learns nothing from
    // it.
    return kernSuccess;
}

CFTypeRef IORegistryEntrySearchCFProperty(io_registry_entry_t entry, const char* plane,
                                          CFStringRef key, CFAllocatorRef, IOOptionBits options)
{
    checkPlane(plane, "IORegistryEntrySearchCFProperty");
    const RegistryEntry* at =
        entryOf(ledger().handle(entry, "IORegistryEntrySearchCFProperty", IoHandle::Kind::Entry));
    const Object* name = keyString(key, "IORegistryEntrySearchCFProperty key");
    // The forced failure is asked about only when the entry and key are both good, so a bad
    // argument does not reach that check.
    if (!at || !name || current().fails("IORegistryEntrySearchCFProperty"))
        return nullptr;
    const bool parents = options & kIORegistryIterateParents;
    const bool recursively = options & kIORegistryIterateRecursively;
    // Level 0 is the entry itself. Without the parents option the search ends there; with it
    // alone, it goes on to the direct parent and stops at level 1; with the recursive option as
    // well, it climbs until an entry has no parent, marked by a negative index.
    for (int level = 0; at; ++level) {
        // The nearest entry wins, so a property on the entry hides one of the same name on its
        // parent. The copy belongs to the caller, who has to release it.
        if (const standin::Value* value = findProperty(*at, name->text))
            return refTo<CFTypeRef>(ledger().copyOf(
                *value, QStringLiteral("IORegistryEntrySearchCFProperty(%1)").arg(name->text)));
        if (!parents || (level > 0 && !recursively) || at->parent < 0)
            break;
        at = &current().entries().at(std::size_t(at->parent));
    }
    return nullptr;
}

kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry,
                                                CFMutableDictionaryRef* properties, CFAllocatorRef,
                                                IOOptionBits)
{
    const RegistryEntry* at =
        entryOf(ledger().handle(entry, "IORegistryEntryCreateCFProperties", IoHandle::Kind::Entry));
    // On this and the other error returns the caller's variable is left as it was, so it should
    // hold null before the call.
    if (!properties) {
        ledger().fault(
            QStringLiteral("IORegistryEntryCreateCFProperties with nowhere to put them"));
        return ioReturnBadArgument;
    }
    if (!at)
        return ioReturnBadArgument;
    if (current().fails("IORegistryEntryCreateCFProperties"))
        return ioReturnError;
    const QString origin = QStringLiteral("IORegistryEntryCreateCFProperties");
    Object* dictionary = ledger().make(Object::Kind::Dictionary, origin);
    for (const auto& [name, value] : at->properties) {
        // Keys and values are fresh copies made with the dictionary as their owner, so the caller
        // releases the dictionary and not its members.
        Object* keyObject = ledger().copyOf(standin::Value::string(name), origin, dictionary);
        dictionary->members.emplace_back(keyObject, ledger().copyOf(value, origin, dictionary));
    }
    *properties = refTo<CFMutableDictionaryRef>(dictionary);
    return kernSuccess;
}

CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key,
                                          CFAllocatorRef, IOOptionBits)
{
    const RegistryEntry* at =
        entryOf(ledger().handle(entry, "IORegistryEntryCreateCFProperty", IoHandle::Kind::Entry));
    const Object* name = keyString(key, "IORegistryEntryCreateCFProperty key");
    if (!at || !name || current().fails("IORegistryEntryCreateCFProperty"))
        return nullptr;
    // Only the entry itself is looked at; finding a property on a parent takes
    // IORegistryEntrySearchCFProperty. A missing property gives null without a fault.
    const standin::Value* value = findProperty(*at, name->text);
    if (!value)
        return nullptr;
    return refTo<CFTypeRef>(ledger().copyOf(
        *value, QStringLiteral("IORegistryEntryCreateCFProperty(%1)").arg(name->text)));
}

kern_return_t IORegistryEntryGetChildEntry(io_registry_entry_t entry, const char* plane,
                                           io_registry_entry_t* child)
{
    checkPlane(plane, "IORegistryEntryGetChildEntry");
    const RegistryEntry* at =
        entryOf(ledger().handle(entry, "IORegistryEntryGetChildEntry", IoHandle::Kind::Entry));
    if (!child) {
        ledger().fault(
            QStringLiteral("IORegistryEntryGetChildEntry with nowhere to put the child"));
        return ioReturnBadArgument;
    }
    *child = 0;
    // The child was set to 0 just before, so from here on a failed call leaves the caller with no
    // handle instead of an old value.
    if (!at)
        return ioReturnBadArgument;
    // An entry without children and a forced failure return the same code, so callers cannot tell
    // them apart.
    if (current().fails("IORegistryEntryGetChildEntry") || at->children.isEmpty())
        return ioReturnNoDevice;
    // Only the first child can be reached through this call; any siblings are passed over.
    const int first = at->children.first();
    *child = entryHandle(first,
                         QStringLiteral("IORegistryEntryGetChildEntry(%1)").arg(entryName(first)));
    return kernSuccess;
}

kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, std::uint32_t type,
                            io_connect_t* connection)
{
    const RegistryEntry* at =
        entryOf(ledger().handle(service, "IOServiceOpen", IoHandle::Kind::Entry));
    // A wrong task is recorded but does not by itself make the open fail.
    if (owningTask != taskSelf())
        ledger().fault(QStringLiteral("IOServiceOpen for a task other than this one"));
    if (!connection) {
        ledger().fault(QStringLiteral("IOServiceOpen with nowhere to put the connection"));
        return ioReturnBadArgument;
    }
    if (!at)
        return ioReturnBadArgument;
    // The open succeeds for type 0 on an entry with the AppleSMC class, if the recorded Mac lets
    // its SMC open and no failure is set. Otherwise the caller gets one common code, and its
    // connection variable is not written, which is why SmcConnection starts it at 0.
    if (type != 0 || !at->classes.contains(QLatin1String("AppleSMC")) || !current().smcOpens ||
        current().fails("IOServiceOpen"))
        return ioReturnNotPrivileged;
    // The handle names no entry, because the key table belongs to the recorded Mac as a whole. It
    // must be closed with IOServiceClose, which releases the Connection kind.
    IoHandle handle;
    handle.kind = IoHandle::Kind::Connection;
    handle.origin = QStringLiteral("IOServiceOpen(AppleSMC)");
    *connection = ledger().addHandle(handle);
    return kernSuccess;
}

kern_return_t IOServiceClose(io_connect_t connection)
{
    ledger().releaseHandle(connection, "IOServiceClose", IoHandle::Kind::Connection);
    return kernSuccess;
}

// Answers the two steps of a key read: command 9 gives the size and type, command 5 the bytes.
// Nothing is remembered from one step for the next, so each block must carry the key, and the
// second also the size.
kern_return_t IOConnectCallStructMethod(mach_port_t connection, std::uint32_t selector,
                                        const void* input, std::size_t inputSize, void* output,
                                        std::size_t* outputSize)
{
    if (!ledger().handle(connection, "IOConnectCallStructMethod", IoHandle::Kind::Connection))
        return ioReturnBadArgument;
    // Both sizes must be exactly 80; a larger output buffer is a fault too, not just a smaller
    // one.
    if (selector != 2 || !input || inputSize != smcBlockSize || !output || !outputSize ||
        *outputSize != smcBlockSize) {
        ledger().fault(QStringLiteral("IOConnectCallStructMethod with a selector or blocks the "
                                      "SMC does not take"));
        return ioReturnBadArgument;
    }
    if (current().fails("IOConnectCallStructMethod"))
        return ioReturnError;

    const auto* in = static_cast<const unsigned char*>(input);
    quint32 code;
    // The fields are copied out with memcpy, since the caller's block is plain bytes and need not
    // be aligned for a 32-bit read.
    std::memcpy(&code, in + smcKeyAt, sizeof code);
    // Shifting the number, instead of reading its bytes, gives the characters in order on either
    // byte order: 0x54433050 becomes "TC0P".
    const char keyText[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
    const QByteArray key(keyText, 4);
    quint32 askedSize;
    std::memcpy(&askedSize, in + smcDataSizeAt, sizeof askedSize);
    const unsigned char command = in[smcCommandAt];

    auto* out = static_cast<unsigned char*>(output);
    // The key, size and command were read before this point, so the call also works when input and
    // output are the same block. Clearing sets the result byte to 0, which means success, and
    // leaves zeros after a short value.
    std::memset(out, 0, smcBlockSize);
    *outputSize = smcBlockSize;
    const auto found = current().smcKeys.constFind(key);
    if (command == 9) {
        // Keys are noted at this step only and before the result is known, so a full two-step read
        // lists its key once and an unknown key is listed too.
        current().smcKeysAsked.append(key);
        if (found == current().smcKeys.cend()) {
            // An unknown key is reported inside the block while the call itself succeeds, so a
            // caller that checks only the return code would miss it.
            out[smcResultAt] = smcKeyNotFound;
            return kernSuccess;
        }
        const quint32 size = found->size;
        std::memcpy(out + smcDataSizeAt, &size, sizeof size);
        // The type's four characters as a number, first character most significant.
        const QByteArray type = found->type.leftJustified(4, ' ', true);
        // The type was padded or cut to four characters above, so "flt" becomes "flt " and gives
        // 0x666C7420. Each character goes through quint8 first, because a negative char would
        // spread its sign bits over the other bytes.
        const quint32 typeCode = quint32(quint8(type[0])) << 24 | quint32(quint8(type[1])) << 16 |
                                 quint32(quint8(type[2])) << 8 | quint32(quint8(type[3]));
        std::memcpy(out + smcDataTypeAt, &typeCode, sizeof typeCode);
        return kernSuccess;
    }
    if (command == 5) {
        if (found == current().smcKeys.cend()) {
            out[smcResultAt] = smcKeyNotFound;
            return kernSuccess;
        }
        // A wrong size is recorded as a fault, but the bytes are still returned.
        if (askedSize != found->size)
            ledger().fault(QStringLiteral("SMC read of %1 with data size %2, not the key's %3")
                               .arg(QString::fromLatin1(key))
                               .arg(askedSize)
                               .arg(found->size));
        // Such a key passes the information step and fails only here. Its result byte is still 0,
        // so the return code alone carries the failure.
        if (found->readFails)
            return ioReturnError;
        // At most 32 bytes fit between offset 48 and the end of the block. A shorter value leaves
        // the rest at the zeros set earlier.
        std::memcpy(out + smcBytesAt, found->bytes.constData(),
                    std::min<std::size_t>(std::size_t(found->bytes.size()), 32));
        return kernSuccess;
    }
    // By now the output block has been cleared and its size set, so an unknown command leaves
    // zeros there along with the error code.
    ledger().fault(QStringLiteral("SMC command %1, which the collector does not use").arg(command));
    return ioReturnBadArgument;
}

} // namespace collect::darwin
