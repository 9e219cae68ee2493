#pragma once

#include "collect/macos/darwin.h"
#include "collect/macos/standin/recordedmac.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

// The stand-in's books: every object and handle it hands out, who holds
// it, and every release. Objects are kept until the recorded Mac goes, so a
// use after release is reported rather than crashing.
namespace collect::darwin::standin {

struct Object
{
    enum class Kind
    {
        String,
        Data,
        Number,
        Boolean,
        Dictionary,
        Array,
        HidClient,
        HidService,
        HidEvent,
    };

    Kind kind = Kind::Boolean;
    QString origin; // the call that made it, for the reports

    QString text;
    std::unique_ptr<UInt8[]> bytes; // exactly length bytes, so an overread shows
    CFIndex length = 0;
    double number = 0.0;
    bool exact = true;
    bool flag = false;
    std::vector<std::pair<Object*, Object*>> members;
    std::vector<Object*> items;

    // A dictionary made by IOServiceMatching.
    bool matching = false;
    QByteArray matchingClass;

    // A HID client's matching, a service's place in the recorded list, an event's reading.
    std::optional<int> usagePage;
    std::optional<int> usage;
    int service = -1;
    double temperature = 0.0;

    int callerRefs = 0;
    std::vector<const Object*> holders; // containers that keep it

    bool alive() const;
};

const char* kindName(Object::Kind kind);

struct IoHandle
{
    enum class Kind
    {
        Entry,
        Iterator,
        Connection,
    };
    Kind kind = Kind::Entry;
    int entry = -1;
    QList<int> items;
    int next = 0;
    bool open = true;
    QString origin;
};

class Ledger
{
public:
    // A new object owned by the caller (or, with a holder, by that container).
    Object* make(Object::Kind kind, const QString& origin, const Object* holder = nullptr);
    // A new object holding a recorded value.
    Object* copyOf(const Value& value, const QString& origin, const Object* holder = nullptr);

    // The live object behind ref; null, with a fault, when there is none.
    Object* object(const void* ref, const char* call);
    Object* object(const void* ref, const char* call, Object::Kind kind);
    void release(const void* ref, const char* call);

    io_object_t addHandle(IoHandle handle);
    IoHandle* handle(io_object_t object, const char* call, IoHandle::Kind kind);
    void releaseHandle(io_object_t object, const char* call, IoHandle::Kind kind);

    mach_port_t addPort(const QString& origin);
    bool hasPort(mach_port_t port) const;
    bool dropPort(mach_port_t port);

    integer_t* allocate(std::size_t words, const QString& origin);
    bool free(vm_address_t address, vm_size_t bytes);

    void fault(const QString& what);

    QStringList leaks() const;
    QStringList faults;
    int handedOut = 0;
    int released = 0;

private:
    std::unordered_map<const void*, std::unique_ptr<Object>> objects;
    std::map<io_object_t, IoHandle> handles;
    io_object_t nextHandle = 0x2003;
    std::map<mach_port_t, QString> ports;
    mach_port_t nextPort = 0x1807;
    struct Allocation
    {
        std::unique_ptr<integer_t[]> words;
        std::size_t count = 0;
        QString origin;
    };
    std::map<vm_address_t, Allocation> allocations;
};

// The books of the Mac being answered for.
Ledger& ledger();

template <typename Ref> Ref refTo(Object* object)
{
    return reinterpret_cast<Ref>(object);
}

} // namespace collect::darwin::standin
