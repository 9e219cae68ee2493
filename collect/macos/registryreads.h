#pragma once

#include "collect/macos/cfref.h"
#include "collect/macos/darwin.h"

namespace collect {

// A CoreFoundation string made from UTF-8 text; null when it cannot be made.
CfRef<darwin::CFStringRef> cfString(const char* text);

// Whether value is non-null and of the given kind.
bool isCfKind(darwin::CFTypeRef value, darwin::CFTypeID kind);

// key on entry or, failing that, on its nearest ancestor in the service plane.
CfRef<darwin::CFTypeRef> searchRegistryProperty(darwin::io_registry_entry_t entry, const char* key);

// key among entry's own properties.
CfRef<darwin::CFTypeRef> registryProperty(darwin::io_registry_entry_t entry, const char* key);

// An iterator over the services of a class; empty when the lookup fails.
IoObject matchingServices(const char* className);

} // namespace collect
