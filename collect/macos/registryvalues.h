#pragma once

#include "collect/macos/darwin.h"

#include <QString>

#include <optional>

namespace collect {

// The text of a registry or HID property value: a string as it stands; data
// as UTF-8 with every NUL removed and white space trimmed; anything else,
// or null, the empty text. The caller keeps its reference.
QString propertyText(darwin::CFTypeRef value);

// The number stored under key (UTF-8) in a registry dictionary, as a double;
// no value when the key is missing, the value is not a number or does not
// convert, or dict is not a dictionary. The caller keeps its reference.
std::optional<double> dictNumber(darwin::CFDictionaryRef dict, const char* key);

} // namespace collect
