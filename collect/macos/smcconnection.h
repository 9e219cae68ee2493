#pragma once

#include "collect/macos/darwin.h"

#include <optional>

namespace collect {

// A connection of its own to the SMC, for the keys that are not
// temperatures (fans, power): opened at construction when the machine has
// an SMC, closed when it goes.
class SmcConnection
{
public:
    SmcConnection();
    ~SmcConnection();
    SmcConnection(const SmcConnection&) = delete;
    SmcConnection& operator=(const SmcConnection&) = delete;

    bool isOpen() const { return connection != 0; }
    // A key (four characters) as a number; none when the SMC does not know
    // it, cannot read it, or it has a type that is not a number.
    std::optional<double> readNumber(const char* key) const;

private:
    darwin::io_connect_t connection = 0;
};

} // namespace collect
