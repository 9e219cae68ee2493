/*
 * Turns loosely typed registry values into text and numbers. The actual CoreFoundation type is
 * checked before each cast, so an unexpected type gives an empty result.
 */
#include "collect/macos/registryvalues.h"

#include "collect/macos/registryreads.h"

namespace collect {

QString propertyText(darwin::CFTypeRef value)
{
    if (!value)
        return QString();
    const darwin::CFTypeID type = darwin::CFGetTypeID(value);
    if (type == darwin::CFStringGetTypeID())
        return darwin::fromCFString(static_cast<darwin::CFStringRef>(value));
    if (type != darwin::CFDataGetTypeID())
        return QString();

    const auto data = static_cast<darwin::CFDataRef>(value);
    const darwin::CFIndex length = darwin::CFDataGetLength(data);
    const darwin::UInt8* bytes = darwin::CFDataGetBytePtr(data);
    if (length <= 0 || !bytes)
        return QString();
    // The length is passed because data need not end with a NUL.
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(bytes), qsizetype(length));
    // NULs go before the trimming, since one at the end would shield a space before it: "M1", a
    // space and a NUL become "M1".
    text.remove(QChar(0));
    return text.trimmed();
}

std::optional<double> dictNumber(darwin::CFDictionaryRef dict, const char* key)
{
    if (!key || !isCfKind(dict, darwin::CFDictionaryGetTypeID()))
        return std::nullopt;
    const CfRef<darwin::CFStringRef> name = cfString(key);
    if (!name)
        return std::nullopt;
    // Borrowed from dict, so it must not be released here, while the key made above is owned and
    // is.
    const darwin::CFTypeRef value = darwin::CFDictionaryGetValue(dict, name.get());
    if (!isCfKind(value, darwin::CFNumberGetTypeID()))
        return std::nullopt;
    double number = 0.0;
    if (!darwin::CFNumberGetValue(static_cast<darwin::CFNumberRef>(value),
                                  darwin::kCFNumberDoubleType, &number))
        return std::nullopt;
    return number;
}

} // namespace collect
