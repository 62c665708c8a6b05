#pragma once
// Reference counting for the structures this side implements and hands to the runtime.
// An implementation is a standard-layout struct whose first member `cef` is the C
// structure (whose own first member is `base`) and which has a `refs` counter; the
// runtime only ever sees the address of `cef`. add_ref and release may come from any of
// the runtime's threads, so the count is atomic, and the last release deletes the object.
#include <atomic>
#include <memory>

#include "helper/platform/cefbind/cef_capi.h"

namespace cefbind {

template <typename Impl>
struct CefRefCounting {
    static void Init(cef_base_ref_counted_t& base, size_t size) {
        base.size = size;
        base.add_ref = &AddRef;
        base.release = &Release;
        base.has_one_ref = &HasOneRef;
        base.has_at_least_one_ref = &HasAtLeastOneRef;
    }
    static Impl* From(void* self) { return reinterpret_cast<Impl*>(self); }

private:
    static void CEF_CALLBACK AddRef(cef_base_ref_counted_t* self) { From(self)->refs.fetch_add(1, std::memory_order_relaxed); }
    static int CEF_CALLBACK Release(cef_base_ref_counted_t* self) {
        if (From(self)->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return 0;
        delete From(self);
        return 1;
    }
    static int CEF_CALLBACK HasOneRef(cef_base_ref_counted_t* self) { return From(self)->refs.load(std::memory_order_acquire) == 1; }
    static int CEF_CALLBACK HasAtLeastOneRef(cef_base_ref_counted_t* self) { return From(self)->refs.load(std::memory_order_acquire) >= 1; }
};

// Gives up one reference to any structure that begins with cef_base_ref_counted_t.
// Null (an optional argument the runtime left out) is ignored.
template <typename T>
void CefRelease(T* object) {
    if (object == nullptr) return;
    auto* base = reinterpret_cast<cef_base_ref_counted_t*>(object);
    base->release(base);
}

// Owns one reference; releases it when it goes.
struct CefReleaser {
    template <typename T>
    void operator()(T* object) const {
        CefRelease(object);
    }
};
template <typename T>
using cef_ref = std::unique_ptr<T, CefReleaser>;

}  // namespace cefbind
