// An SMC key's value on any bytes: the first four are the type, the rest the
// data. A number comes only from a type the decoder knows and enough bytes
// for it, is finite, and lies within what the type can hold.

#include "collect/macos/smc.h"
#include "tests/fuzz/fuzzcheck.h"

#include <cmath>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    char typeText[4];
    std::memcpy(typeText, data, 4);
    const quint32 type = collect::mac::smcKeyCode(typeText);
    const unsigned char* bytes = data + 4;
    const std::size_t length = size - 4;
    const std::optional<double> value = collect::mac::decodeSmcNumber(type, bytes, length);

    const QByteArray name(typeText, 4);
    const auto needs = [&](const char* known, std::size_t count) {
        return name == known && length >= count;
    };
    const bool decodable = needs("flt ", 4) || needs("fpe2", 2) || needs("sp78", 2) ||
                           needs("sp96", 2) || needs("ui8 ", 1) || needs("ui16", 2) ||
                           needs("ui32", 4);
    if (!decodable) {
        fuzz::check(!value, "no number from an unknown type or too few bytes");
        return 0;
    }
    if (!value) {
        // Only a float that is not finite gives none.
        float number;
        std::memcpy(&number, bytes, sizeof number);
        fuzz::check(name == "flt " && !std::isfinite(number), "a known type gives a number");
        return 0;
    }
    fuzz::check(std::isfinite(*value), "a finite number");
    if (name == "fpe2")
        fuzz::check(*value >= 0.0 && *value < 16384.0, "fpe2 within 0 to 16384");
    if (name == "sp78")
        fuzz::check(*value >= -128.0 && *value < 128.0, "sp78 within -128 to 128");
    if (name == "sp96")
        fuzz::check(*value >= -512.0 && *value < 512.0, "sp96 within -512 to 512");
    if (name == "ui8 ")
        fuzz::check(*value == bytes[0], "ui8 is its byte");
    return 0;
}
