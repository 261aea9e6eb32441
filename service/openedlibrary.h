#pragma once

// A library a face opens the first time it calls it, rather than links
// (cmake/openwhenused.cmake): the face's file defines the library's functions, each
// forwarding to the library's own. A program that leaves the face off never maps the
// library, nor what that brings.

#include <QtGlobal>

#include <dlfcn.h>

namespace openedlibrary {

// The library by its SONAME; null, and the loader's reason logged for the face, when it
// cannot be opened.
inline void *open(const char *soname, const char *face)
{
    void *opened = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!opened)
        qWarning("%s: %s", face, dlerror());
    return opened;
}

// The pointer's type is the declaration's own, so a call cannot go astray.
template <typename Function>
Function function(void *handle, const char *name)
{
    return handle ? reinterpret_cast<Function>(dlsym(handle, name)) : nullptr;
}

} // namespace openedlibrary

// In a function of the same name: `real` is the library's own, null when it could not be
// opened. Named in decltype only, so that nothing refers to the library at link time.
// The file defines library(), its handle opened once.
#define LIBRARY_FUNCTION(name) \
    static const auto real = openedlibrary::function<decltype(&name)>(library(), #name)
