// Settings containers and value holders.
#pragma once

#include "sdk/hx_api.h"

#include <cstdint>

namespace sdk {

// A view of a settings container the host owns (a node's own container, or a
// container handed to a hook). A view made of a const handle offers only the
// const reads.
class Container {
public:
    explicit Container(HxContainer* handle) : container(handle) {}
    static const Container view(const HxContainer* handle) { return Container(const_cast<HxContainer*>(handle)); }

    void setBool(int32_t id, bool value);
    void setInt(int32_t id, int32_t value);
    void setReal(int32_t id, double value);
    int32_t getInt(int32_t id, int32_t fallback) const;
    double getReal(int32_t id, double fallback) const;

    HxContainer* handle() const { return container; }

protected:
    HxContainer* container;
};

// A copy of a container the host handed out; released when it goes.
class ContainerCopy final : public Container {
public:
    explicit ContainerCopy(HxContainer* owned) : Container(owned) {}
    ~ContainerCopy();
    ContainerCopy(const ContainerCopy&) = delete;
    ContainerCopy& operator=(const ContainerCopy&) = delete;
    ContainerCopy(ContainerCopy&& other) noexcept : Container(other.container) { other.container = nullptr; }
    ContainerCopy& operator=(ContainerCopy&&) = delete;
};

// A read-only view of a value holder the host passes to a hook.
class ValueRef {
public:
    explicit ValueRef(const HxValue* handle) : value(handle) {}
    // Booleans read as 0 or non-zero; an empty holder reads 0.
    int32_t getInt() const;
    double getReal() const;
    const HxValue* handle() const { return value; }

private:
    const HxValue* value;
};

// A value holder the plug-in owns; released when it goes.
class Value final {
public:
    Value();
    ~Value();
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;

    int32_t getInt() const { return ValueRef(value).getInt(); }
    double getReal() const { return ValueRef(value).getReal(); }
    HxValue* handle() { return value; }

private:
    HxValue* value;
};

// A one-level description id {id, 0, 0}.
class DescId {
public:
    explicit DescId(int32_t id) : raw{id, 0, 0} {}
    explicit DescId(const HxDescId& other) : raw(other) {}
    // The parameter id a host request is about.
    int32_t firstLevel() const;
    const HxDescId* handle() const { return &raw; }

private:
    HxDescId raw;
};

} // namespace sdk
