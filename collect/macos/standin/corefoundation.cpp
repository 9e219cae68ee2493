// CoreFoundation of the recorded Mac: strings, data, numbers, dictionaries
// and arrays, each looked up in the ledger before it is touched.

#include "collect/macos/darwin.h"
#include "collect/macos/standin/ledger.h"

#include <QByteArrayView>

#include <cmath>
#include <cstring>
#include <limits>

namespace collect::darwin {

using standin::current;
using standin::ledger;
using standin::Object;
using standin::refTo;

// CFDictionaryCreate compares the caller's pointers with the addresses of these two objects, so
// passing a copy of them counts as a fault. The 1 inside plays no part in that test.
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks{1};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks{1};

namespace {

// The ids must differ from each other and from 0, which CFGetTypeID returns when the ledger gives
// it no object.
enum TypeId : CFTypeID
{
    stringTypeId = 7,
    dictionaryTypeId = 18,
    arrayTypeId = 19,
    dataTypeId = 20,
    booleanTypeId = 21,
    numberTypeId = 22,
    hidClientTypeId = 60,
    hidServiceTypeId = 61,
    hidEventTypeId = 62,
};

// The switch has no default, so a compiler can warn when a new kind lacks an id. The 0 after it
// covers a value outside the enumeration.
CFTypeID typeIdOf(Object::Kind kind)
{
    switch (kind) {
    case Object::Kind::String:
        return stringTypeId;
    case Object::Kind::Data:
        return dataTypeId;
    case Object::Kind::Number:
        return numberTypeId;
    case Object::Kind::Boolean:
        return booleanTypeId;
    case Object::Kind::Dictionary:
        return dictionaryTypeId;
    case Object::Kind::Array:
        return arrayTypeId;
    case Object::Kind::HidClient:
        return hidClientTypeId;
    case Object::Kind::HidService:
        return hidServiceTypeId;
    case Object::Kind::HidEvent:
        return hidEventTypeId;
    }
    return 0;
}

} // namespace

void CFRelease(CFTypeRef object)
{
    // CoreFoundation crashes on a null release, so it is a fault here.
    ledger().release(object, "CFRelease");
}

CFTypeID CFGetTypeID(CFTypeRef object)
{
    const Object* found = ledger().object(object, "CFGetTypeID");
    // The 0 equals none of the ids above, so comparing it with a type's own id is false and the
    // caller takes the object for another type.
    return found ? typeIdOf(found->kind) : 0;
}

CFTypeID CFStringGetTypeID()
{
    return stringTypeId;
}

CFTypeID CFDataGetTypeID()
{
    return dataTypeId;
}

CFTypeID CFNumberGetTypeID()
{
    return numberTypeId;
}

CFTypeID CFBooleanGetTypeID()
{
    return booleanTypeId;
}

Boolean CFBooleanGetValue(CFBooleanRef boolean)
{
    const Object* found = ledger().object(boolean, "CFBooleanGetValue", Object::Kind::Boolean);
    // A failed lookup reads the same as a recorded false; the return value cannot tell them apart.
    return found && found->flag;
}

CFTypeID CFDictionaryGetTypeID()
{
    return dictionaryTypeId;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding)
{
    if (!text) {
        ledger().fault(QStringLiteral("CFStringCreateWithCString of a null text"));
        return nullptr;
    }
    // Another encoding is recorded as a fault but does not stop the call: the text is still
    // checked and read as UTF-8.
    if (encoding != kCFStringEncodingUTF8)
        ledger().fault(QStringLiteral("CFStringCreateWithCString in an encoding other than UTF-8"));
    // Malformed UTF-8 gives null without a fault, so a caller has to handle null even when it
    // passed a text.
    if (current().fails("CFStringCreateWithCString") || !QByteArrayView(text).isValidUtf8())
        return nullptr;
    Object* string = ledger().make(Object::Kind::String,
                                   QStringLiteral("CFStringCreateWithCString(%1)").arg(text));
    string->text = QString::fromUtf8(text);
    return refTo<CFStringRef>(string);
}

const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key)
{
    const Object* found =
        ledger().object(dictionary, "CFDictionaryGetValue", Object::Kind::Dictionary);
    // No kind is asked for here, because a key may be an object other than a string.
    const Object* name = ledger().object(key, "CFDictionaryGetValue key");
    if (!found || !name)
        return nullptr;
    for (const auto& [memberKey, value] : found->members) {
        // Keys match by identity, or by text when both are strings, so a caller can look up a
        // member with a string it has just made. Two separate number objects of equal value do not
        // match.
        const bool equal = memberKey == name ||
                           (memberKey->kind == Object::Kind::String &&
                            name->kind == Object::Kind::String && memberKey->text == name->text);
        // The value is handed out without a new reference, after CoreFoundation's Get rule: the
        // caller must not release it.
        if (equal)
            return refTo<const void*>(value);
    }
    return nullptr;
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values,
                                   CFIndex count, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks)
{
    // Without the retaining callbacks the dictionary would not keep what
    // the caller releases after making it.
    if (keyCallBacks != &kCFTypeDictionaryKeyCallBacks ||
        valueCallBacks != &kCFTypeDictionaryValueCallBacks)
        ledger().fault(QStringLiteral("CFDictionaryCreate without the CF type callbacks"));
    // Null arrays are accepted for a count of 0, which makes an empty dictionary. A negative count
    // is refused before the loop.
    if (count < 0 || (count > 0 && (!keys || !values))) {
        ledger().fault(QStringLiteral("CFDictionaryCreate without its keys or values"));
        return nullptr;
    }
    // The pairs are gathered first and the holders recorded only once the dictionary exists. A bad
    // key in the third pair, or a failing create, therefore leaves the earlier objects without a
    // holder that was never made.
    std::vector<std::pair<Object*, Object*>> members;
    for (CFIndex i = 0; i < count; ++i) {
        Object* key = ledger().object(keys[i], "CFDictionaryCreate key");
        Object* value = ledger().object(values[i], "CFDictionaryCreate value");
        if (!key || !value)
            return nullptr;
        members.emplace_back(key, value);
    }
    if (current().fails("CFDictionaryCreate"))
        return nullptr;
    Object* dictionary =
        ledger().make(Object::Kind::Dictionary, QStringLiteral("CFDictionaryCreate"));
    for (auto& [key, value] : members) {
        // The dictionary is noted as a holder on the key and on the value separately, so an object
        // used in two pairs gets two entries.
        key->holders.push_back(dictionary);
        value->holders.push_back(dictionary);
    }
    dictionary->members = std::move(members);
    return refTo<CFDictionaryRef>(dictionary);
}

CFIndex CFDataGetLength(CFDataRef data)
{
    const Object* found = ledger().object(data, "CFDataGetLength", Object::Kind::Data);
    return found ? found->length : 0;
}

const UInt8* CFDataGetBytePtr(CFDataRef data)
{
    const Object* found = ledger().object(data, "CFDataGetBytePtr", Object::Kind::Data);
    // The pointer leads into the object's own buffer, not into a copy, so the caller must not free
    // it. CFDataGetLength gives the number of bytes behind it.
    return found ? found->bytes.get() : nullptr;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value)
{
    const Object* found = ledger().object(number, "CFNumberGetValue", Object::Kind::Number);
    if (!found)
        return false;
    if (!value) {
        ledger().fault(QStringLiteral("CFNumberGetValue with nowhere to put the value"));
        return false;
    }
    switch (type) {
    case kCFNumberDoubleType: {
        const double converted = found->number;
        // The value is written even when the number is not exact; only the returned flag tells the
        // caller that precision was lost.
        std::memcpy(value, &converted, sizeof converted);
        return found->exact;
    }
    case kCFNumberIntType: {
        const double n = found->number;
        // The range is tested before the cast, since converting a NaN or an out-of-range double to
        // int is undefined. For 3000000000 the test fails, so 0 is written and false returned.
        const bool fits = std::isfinite(n) && n >= std::numeric_limits<int>::min() &&
                          n <= std::numeric_limits<int>::max();
        const int converted = fits ? int(n) : 0;
        std::memcpy(value, &converted, sizeof converted);
        // A fraction also counts as a failed conversion, though the truncated value has been
        // written: 2.5 stores 2 and returns false, because 2.0 is not 2.5.
        return fits && found->exact && double(converted) == n;
    }
    }
    ledger().fault(QStringLiteral("CFNumberGetValue of an unknown number type"));
    return false;
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value)
{
    if (!value) {
        ledger().fault(QStringLiteral("CFNumberCreate of no value"));
        return nullptr;
    }
    double number = 0.0;
    switch (type) {
    case kCFNumberIntType: {
        int stored;
        std::memcpy(&stored, value, sizeof stored);
        // Numbers are kept as double whatever type they came in; a double holds every 32-bit int
        // exactly.
        number = stored;
        break;
    }
    case kCFNumberDoubleType:
        std::memcpy(&number, value, sizeof number);
        break;
    default:
        ledger().fault(QStringLiteral("CFNumberCreate of an unknown number type"));
        return nullptr;
    }
    if (current().fails("CFNumberCreate"))
        return nullptr;
    Object* created =
        ledger().make(Object::Kind::Number, QStringLiteral("CFNumberCreate(%1)").arg(number));
    created->number = number;
    return refTo<CFNumberRef>(created);
}

CFIndex CFArrayGetCount(CFArrayRef array)
{
    const Object* found = ledger().object(array, "CFArrayGetCount", Object::Kind::Array);
    // An unusable array counts as empty, so a loop over the count does not run.
    return found ? CFIndex(found->items.size()) : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index)
{
    const Object* found = ledger().object(array, "CFArrayGetValueAtIndex", Object::Kind::Array);
    if (!found)
        return nullptr;
    // An index equal to the count is already past the end: with three items, 2 is the last one
    // accepted and 3 is a fault.
    if (index < 0 || std::size_t(index) >= found->items.size()) {
        ledger().fault(
            QStringLiteral("CFArrayGetValueAtIndex past the end of %1").arg(found->origin));
        return nullptr;
    }
    // As with dictionary values, the caller gets no reference of its own to release.
    return refTo<const void*>(found->items[std::size_t(index)]);
}

QString fromCFString(CFStringRef string)
{
    const Object* found = ledger().object(string, "QString::fromCFString", Object::Kind::String);
    // The text is returned as a QString of its own, which stays usable after the CoreFoundation
    // string is released. A failed lookup gives a null QString.
    return found ? found->text : QString();
}

} // namespace collect::darwin
