// The HID event system of the recorded Mac: its temperature services.

#include "collect/macos/darwin.h"
#include "collect/macos/standin/ledger.h"

namespace collect::darwin {

using standin::current;
using standin::HidService;
using standin::ledger;
using standin::Object;
using standin::refTo;

namespace {

// Takes the first member whose key has this text and whose value is a number. A value of another
// kind is passed over without a fault, and the result is then the same as for a missing key.
std::optional<int> matchingNumber(const Object* matching, const char* key)
{
    for (const auto& [name, value] : matching->members) {
        if (name->kind == Object::Kind::String && name->text == QLatin1String(key) &&
            value->kind == Object::Kind::Number)
            return int(value->number);
    }
    return std::nullopt;
}

} // namespace

IOHIDEventSystemClientRef IOHIDEventSystemClientCreate(CFAllocatorRef)
{
    // Null stands both for a Mac without the event system and for a create that is set to fail;
    // callers see no difference.
    if (!current().hidAvailable || current().fails("IOHIDEventSystemClientCreate"))
        return nullptr;
    return refTo<IOHIDEventSystemClientRef>(
        ledger().make(Object::Kind::HidClient, QStringLiteral("IOHIDEventSystemClientCreate")));
}

void IOHIDEventSystemClientSetMatching(IOHIDEventSystemClientRef client, CFDictionaryRef matching)
{
    Object* found =
        ledger().object(client, "IOHIDEventSystemClientSetMatching", Object::Kind::HidClient);
    const Object* dictionary =
        ledger().object(matching, "IOHIDEventSystemClientSetMatching", Object::Kind::Dictionary);
    if (!found || !dictionary)
        return;
    // Both criteria are replaced on each call, so a key absent from the new dictionary clears what
    // an earlier call had set.
    found->usagePage = matchingNumber(dictionary, "PrimaryUsagePage");
    found->usage = matchingNumber(dictionary, "PrimaryUsage");
}

CFArrayRef IOHIDEventSystemClientCopyServices(IOHIDEventSystemClientRef client)
{
    const Object* found =
        ledger().object(client, "IOHIDEventSystemClientCopyServices", Object::Kind::HidClient);
    if (!found || current().fails("IOHIDEventSystemClientCopyServices"))
        return nullptr;
    const QString origin = QStringLiteral("IOHIDEventSystemClientCopyServices");
    Object* array = ledger().make(Object::Kind::Array, origin);
    const std::vector<HidService>& services = current().hidServices;
    for (std::size_t i = 0; i < services.size(); ++i) {
        // A criterion that is not set lets all services through. With usage page 7 set and no
        // usage, a service on page 7 passes whatever its usage, and one on page 8 is skipped.
        if ((found->usagePage && *found->usagePage != services[i].usagePage) ||
            (found->usage && *found->usage != services[i].usage))
            continue;
        Object* service = ledger().make(Object::Kind::HidService, origin, array);
        // This is the index in the recorded list, not in the array: if service 0 is filtered out,
        // the array's first item holds 1. The property and event calls find their service by it.
        service->service = int(i);
        array->items.push_back(service);
    }
    return refTo<CFArrayRef>(array);
}

CFTypeRef IOHIDServiceClientCopyProperty(IOHIDServiceClientRef service, CFStringRef key)
{
    const Object* found =
        ledger().object(service, "IOHIDServiceClientCopyProperty", Object::Kind::HidService);
    const Object* name =
        ledger().object(key, "IOHIDServiceClientCopyProperty key", Object::Kind::String);
    if (!found || !name || current().fails("IOHIDServiceClientCopyProperty"))
        return nullptr;
    // The index is resolved against the current Mac again, so its service list must still be the
    // one the array was made from; at() throws on an index past the end.
    const HidService& recorded = current().hidServices.at(std::size_t(found->service));
    // Product is the one property answered. Another key, or a service recorded without a product,
    // gives null with no fault.
    if (name->text != QLatin1String("Product") || !recorded.product)
        return nullptr;
    return refTo<CFTypeRef>(ledger().copyOf(
        *recorded.product, QStringLiteral("IOHIDServiceClientCopyProperty(Product)")));
}

IOHIDEventRef IOHIDServiceClientCopyEvent(IOHIDServiceClientRef service, std::int64_t type,
                                          IOHIDEventRef, IOOptionBits)
{
    const Object* found =
        ledger().object(service, "IOHIDServiceClientCopyEvent", Object::Kind::HidService);
    // An event type other than 15 gives null quietly, whereas a wrong field in
    // IOHIDEventGetFloatValue is recorded as a fault.
    if (!found || type != 15 || current().fails("IOHIDServiceClientCopyEvent"))
        return nullptr;
    const HidService& recorded = current().hidServices.at(std::size_t(found->service));
    if (!recorded.temperature)
        return nullptr;
    Object* event =
        ledger().make(Object::Kind::HidEvent, QStringLiteral("IOHIDServiceClientCopyEvent"));
    // The reading is copied into the event, so it can be read later without going back to the
    // service.
    event->temperature = *recorded.temperature;
    return refTo<IOHIDEventRef>(event);
}

double IOHIDEventGetFloatValue(IOHIDEventRef event, std::uint32_t field)
{
    const Object* found = ledger().object(event, "IOHIDEventGetFloatValue", Object::Kind::HidEvent);
    if (!found)
        return 0.0;
    // A field number carries the event type in its upper 16 bits and the field's index below. Type
    // 15 with index 0 is 15 * 65536 = 983040, the one value accepted.
    if (field != (15u << 16)) {
        ledger().fault(QStringLiteral("IOHIDEventGetFloatValue of a field other than the "
                                      "temperature level"));
        return 0.0;
    }
    return found->temperature;
}

} // namespace collect::darwin
