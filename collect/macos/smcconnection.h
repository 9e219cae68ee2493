#pragma once

#include "collect/macos/darwin.h"

#include <QtGlobal>

#include <cstddef>
#include <optional>

namespace collect {

// A connection to the SMC: opened at construction when the machine has an
// SMC, closed when it goes.
class SmcConnection
{
public:
    // A key's value as the SMC gives it: its type code and its bytes.
    struct Value
    {
        quint32 type = 0;
        std::size_t size = 0;
        unsigned char bytes[32] = {};
    };

    SmcConnection();
    ~SmcConnection();
    SmcConnection(const SmcConnection&) = delete;
    SmcConnection& operator=(const SmcConnection&) = delete;

    bool isOpen() const { return connection != 0; }
    // A key (four characters); none when the SMC does not know it or
    // cannot read it.
    std::optional<Value> readKey(const char* key) const;
    // A key (four characters) as a number; none when the SMC does not know
    // it, cannot read it, or it has a type that is not a number.
    std::optional<double> readNumber(const char* key) const;

private:
    darwin::io_connect_t connection = 0;
};

} // namespace collect
