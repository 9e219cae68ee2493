/*
 * Wraps the IOKit and CoreFoundation calls that read the registry, so that what they create is
 * held by CfRef or IoObject from the start. A failure comes back as an empty holder, which callers
 * test before use.
 */
#include "collect/macos/registryreads.h"

namespace collect {

namespace {
constexpr const char* servicePlane = "IOService";
}

CfRef<darwin::CFStringRef> cfString(const char* text)
{
    // A Create call returns a reference the caller must release, so the CfRef takes it over.
    return CfRef<darwin::CFStringRef>(darwin::CFStringCreateWithCString(
        darwin::kCFAllocatorDefault, text, darwin::kCFStringEncodingUTF8));
}

bool isCfKind(darwin::CFTypeRef value, darwin::CFTypeID kind)
{
    // The null test must come first, as CFGetTypeID does not accept null.
    return value && darwin::CFGetTypeID(value) == kind;
}

CfRef<darwin::CFTypeRef> searchRegistryProperty(darwin::io_registry_entry_t entry, const char* key)
{
    const CfRef<darwin::CFStringRef> name = cfString(key);
    if (!name)
        return {};
    // Both options are needed: recursion alone would walk down to the children, and the parents
    // option turns the search towards the root.
    return CfRef<darwin::CFTypeRef>(darwin::IORegistryEntrySearchCFProperty(
        entry, servicePlane, name.get(), darwin::kCFAllocatorDefault,
        darwin::kIORegistryIterateRecursively | darwin::kIORegistryIterateParents));
}

CfRef<darwin::CFTypeRef> registryProperty(darwin::io_registry_entry_t entry, const char* key)
{
    const CfRef<darwin::CFStringRef> name = cfString(key);
    if (!name)
        return {};
    // Unlike a value from CFDictionaryGetValue, this is a new reference, so it is owned here.
    return CfRef<darwin::CFTypeRef>(
        darwin::IORegistryEntryCreateCFProperty(entry, name.get(), darwin::kCFAllocatorDefault, 0));
}

IoObject matchingServices(const char* className)
{
    // The matching dictionary is consumed by the lookup, whatever its outcome.
    const darwin::CFMutableDictionaryRef matching = darwin::IOServiceMatching(className);
    if (!matching)
        return {};
    darwin::io_iterator_t iterator = 0;
    if (darwin::IOServiceGetMatchingServices(darwin::mainPortDefault, matching, &iterator) !=
        darwin::kernSuccess)
        return {};
    return IoObject(iterator);
}

} // namespace collect
