#pragma once

#include "collect/macos/darwin.h"

#include <utility>

namespace collect {

// Owns one CoreFoundation reference obtained under the create or copy rule
// and releases it when it goes; null is allowed and released by no one.
template <typename Ref> class CfRef
{
public:
    CfRef() = default;
    explicit CfRef(Ref ref) : ref(ref) {}
    ~CfRef() { reset(); }
    CfRef(const CfRef&) = delete;
    CfRef& operator=(const CfRef&) = delete;
    CfRef(CfRef&& other) noexcept : ref(std::exchange(other.ref, nullptr)) {}

    Ref get() const { return ref; }
    explicit operator bool() const { return ref != nullptr; }

    void reset()
    {
        if (ref)
            darwin::CFRelease(ref);
        ref = nullptr;
    }

private:
    Ref ref = nullptr;
};

// Owns one IOKit object (service, registry entry, iterator).
class IoObject
{
public:
    IoObject() = default;
    explicit IoObject(darwin::io_object_t object) : object(object) {}
    ~IoObject() { reset(); }
    IoObject(const IoObject&) = delete;
    IoObject& operator=(const IoObject&) = delete;
    IoObject(IoObject&& other) noexcept : object(std::exchange(other.object, 0)) {}

    darwin::io_object_t get() const { return object; }
    explicit operator bool() const { return object != 0; }

    void reset()
    {
        if (object)
            darwin::IOObjectRelease(object);
        object = 0;
    }

private:
    darwin::io_object_t object = 0;
};

} // namespace collect
