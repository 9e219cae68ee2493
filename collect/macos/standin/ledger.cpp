/*
 * Tracks who owns the objects, IOKit handles, ports and arrays given to callers, and records
 * misuse as faults instead of crashing. make, copyOf, addHandle, addPort and allocate store an
 * entry and count what the caller must give back in handedOut; the matching release counts it in
 * released. Objects and handles keep their entries after release, so a late use can still be
 * named, while ports and arrays are erased. What is still owed at any moment comes out of leaks().
 */
#include "collect/macos/standin/ledger.h"

#include <algorithm>
#include <cstring>

namespace collect::darwin::standin {

// Ownership is followed up through the containers: a string inside a dictionary has callerRefs 0
// and lives exactly as long as the dictionary does. For values built by copyOf the recursion ends,
// because a member is linked only to a container made before it.
bool Object::alive() const
{
    if (callerRefs > 0)
        return true;
    return std::any_of(holders.begin(), holders.end(),
                       [](const Object* holder) { return holder->alive(); });
}

const char* kindName(Object::Kind kind)
{
    switch (kind) {
    case Object::Kind::String:
        return "string";
    case Object::Kind::Data:
        return "data";
    case Object::Kind::Number:
        return "number";
    case Object::Kind::Boolean:
        return "boolean";
    case Object::Kind::Dictionary:
        return "dictionary";
    case Object::Kind::Array:
        return "array";
    case Object::Kind::HidClient:
        return "HID client";
    case Object::Kind::HidService:
        return "HID service";
    case Object::Kind::HidEvent:
        return "HID event";
    }
    return "?";
}

// With a holder, callerRefs stays 0 and handedOut is untouched: the caller only borrows the object
// and must not release it.
Object* Ledger::make(Object::Kind kind, const QString& origin, const Object* holder)
{
    auto owned = std::make_unique<Object>();
    Object* object = owned.get();
    object->kind = kind;
    object->origin = origin;
    if (holder) {
        object->holders.push_back(holder);
    } else {
        object->callerRefs = 1;
        ++handedOut;
    }
    // The key is the object's own address, which is also the reference callers get. Nothing here
    // erases the entry, so no later object can take the same address and be mistaken for it.
    objects.emplace(object, std::move(owned));
    return object;
}

// Copies depth first. Only the outermost object can belong to the caller: a dictionary with one
// string entry makes three objects (dictionary, key, value) but raises handedOut by 1.
Object* Ledger::copyOf(const Value& value, const QString& origin, const Object* holder)
{
    Object* object = nullptr;
    switch (value.kind) {
    case Value::Kind::String:
        object = make(Object::Kind::String, origin, holder);
        object->text = value.text;
        break;
    case Value::Kind::Data:
        object = make(Object::Kind::Data, origin, holder);
        object->length = value.bytes.size();
        object->bytes = std::make_unique<UInt8[]>(std::size_t(value.bytes.size()));
        if (!value.bytes.isEmpty())
            std::memcpy(object->bytes.get(), value.bytes.constData(), value.bytes.size());
        break;
    case Value::Kind::Number:
        object = make(Object::Kind::Number, origin, holder);
        object->number = value.numeric;
        object->exact = value.exact;
        break;
    case Value::Kind::Boolean:
        object = make(Object::Kind::Boolean, origin, holder);
        object->flag = value.flag;
        break;
    case Value::Kind::Dictionary:
        // The container has to exist before its members are copied, since each of them records it
        // as holder.
        object = make(Object::Kind::Dictionary, origin, holder);
        for (const auto& [key, member] : value.members) {
            Object* keyObject = copyOf(Value::string(key), origin, object);
            object->members.emplace_back(keyObject, copyOf(member, origin, object));
        }
        break;
    case Value::Kind::Array:
        object = make(Object::Kind::Array, origin, holder);
        for (const Value& item : value.items)
            object->items.push_back(copyOf(item, origin, object));
        break;
    }
    return object;
}

Object* Ledger::object(const void* ref, const char* call)
{
    if (!ref) {
        fault(QStringLiteral("%1 of a null object").arg(QLatin1String(call)));
        return nullptr;
    }
    // The search compares addresses without following ref, so a stray pointer ends in a fault
    // rather than a bad read.
    const auto found = objects.find(ref);
    if (found == objects.end()) {
        fault(QStringLiteral("%1 of an object never handed out").arg(QLatin1String(call)));
        return nullptr;
    }
    Object* object = found->second.get();
    if (!object->alive()) {
        fault(
            QStringLiteral("%1 of %2 after its release").arg(QLatin1String(call), object->origin));
        return nullptr;
    }
    return object;
}

Object* Ledger::object(const void* ref, const char* call, Object::Kind kind)
{
    Object* found = object(ref, call);
    // A null has already been reported by the other overload; testing for it first avoids a second
    // fault.
    if (found && found->kind != kind) {
        fault(QStringLiteral("%1 of a %2 (%3), not a %4")
                  .arg(QLatin1String(call), QLatin1String(kindName(found->kind)), found->origin,
                       QLatin1String(kindName(kind))));
        return nullptr;
    }
    return found;
}

void Ledger::release(const void* ref, const char* call)
{
    if (!ref) {
        fault(QStringLiteral("%1 of a null object").arg(QLatin1String(call)));
        return;
    }
    const auto found = objects.find(ref);
    if (found == objects.end()) {
        fault(QStringLiteral("%1 of an object never handed out").arg(QLatin1String(call)));
        return;
    }
    Object* object = found->second.get();
    // Zero covers both a second release and a member borrowed from a container, even while that
    // container is alive. Refusing it keeps callerRefs from going negative.
    if (object->callerRefs == 0) {
        fault(QStringLiteral("%1 of %2, which the caller does not own (released twice or borrowed)")
                  .arg(QLatin1String(call), object->origin));
        return;
    }
    --object->callerRefs;
    ++released;
}

io_object_t Ledger::addHandle(IoHandle handle)
{
    const io_object_t object = nextHandle;
    // Numbers run 0x2003, 0x2007, 0x200B and are not taken back on release, which is how a closed
    // handle is told from an unknown one.
    nextHandle += 4;
    handles.emplace(object, std::move(handle));
    ++handedOut;
    return object;
}

IoHandle* Ledger::handle(io_object_t object, const char* call, IoHandle::Kind kind)
{
    const auto found = handles.find(object);
    if (found == handles.end()) {
        fault(QStringLiteral("%1 of IOKit object %2, never handed out")
                  .arg(QLatin1String(call))
                  .arg(object));
        return nullptr;
    }
    IoHandle& handle = found->second;
    if (!handle.open) {
        fault(QStringLiteral("%1 of %2 after its release").arg(QLatin1String(call), handle.origin));
        return nullptr;
    }
    if (handle.kind != kind) {
        fault(QStringLiteral("%1 of %2, the wrong kind of IOKit object")
                  .arg(QLatin1String(call), handle.origin));
        return nullptr;
    }
    return &handle;
}

void Ledger::releaseHandle(io_object_t object, const char* call, IoHandle::Kind kind)
{
    const auto found = handles.find(object);
    if (found == handles.end()) {
        fault(QStringLiteral("%1 of IOKit object %2, never handed out")
                  .arg(QLatin1String(call))
                  .arg(object));
        return;
    }
    IoHandle& handle = found->second;
    if (!handle.open) {
        fault(QStringLiteral("%1 of %2 twice").arg(QLatin1String(call), handle.origin));
        return;
    }
    const bool connection = handle.kind == IoHandle::Kind::Connection;
    // Only the split between connections and the rest is checked: releasing an iterator with kind
    // Entry passes, releasing a connection that way is a fault.
    if (connection != (kind == IoHandle::Kind::Connection)) {
        fault(QStringLiteral("%1 of %2, the wrong kind of IOKit object")
                  .arg(QLatin1String(call), handle.origin));
        return;
    }
    handle.open = false;
    ++released;
}

mach_port_t Ledger::addPort(const QString& origin)
{
    const mach_port_t port = nextPort;
    nextPort += 0x100;
    ports.emplace(port, origin);
    ++handedOut;
    return port;
}

bool Ledger::hasPort(mach_port_t port) const
{
    return ports.count(port) != 0;
}

bool Ledger::dropPort(mach_port_t port)
{
    if (ports.erase(port) == 0)
        return false;
    ++released;
    return true;
}

integer_t* Ledger::allocate(std::size_t words, const QString& origin)
{
    Allocation allocation;
    allocation.words = std::make_unique<integer_t[]>(words);
    allocation.count = words;
    allocation.origin = origin;
    // The address is read before the move below; moving the unique_ptr leaves the array where it
    // is, so the key stays right.
    integer_t* start = allocation.words.get();
    allocations.emplace(reinterpret_cast<vm_address_t>(start), std::move(allocation));
    ++handedOut;
    return start;
}

bool Ledger::free(vm_address_t address, vm_size_t bytes)
{
    const auto found = allocations.find(address);
    // The size must match exactly: 8 four-byte words go back as 32 bytes. On a mismatch the array
    // is kept and still shows up in leaks().
    if (found == allocations.end() || found->second.count * sizeof(integer_t) != bytes)
        return false;
    allocations.erase(found);
    ++released;
    return true;
}

void Ledger::fault(const QString& what)
{
    faults.append(what);
}

QStringList Ledger::leaks() const
{
    QStringList left;
    for (const auto& [ref, object] : objects) {
        Q_UNUSED(ref);
        // Members of containers have no caller references and are left out, so a leaked dictionary
        // is one line, not one per member.
        if (object->callerRefs > 0)
            left.append(QStringLiteral("%1 from %2")
                            .arg(QLatin1String(kindName(object->kind)), object->origin));
    }
    for (const auto& [object, handle] : handles) {
        Q_UNUSED(object);
        if (handle.open)
            left.append(handle.origin);
    }
    for (const auto& [port, origin] : ports) {
        Q_UNUSED(port);
        left.append(origin);
    }
    for (const auto& [address, allocation] : allocations) {
        Q_UNUSED(address);
        left.append(allocation.origin);
    }
    // The object map has no dependable order, so sorting keeps the report the same from run to
    // run. Equal lines stay, one per leak.
    left.sort();
    return left;
}

} // namespace collect::darwin::standin
