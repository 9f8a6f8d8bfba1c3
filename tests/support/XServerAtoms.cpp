// Windows on a bare X server (Xvfb without a window manager) need the window-manager atoms that
// JUCE looks up only if they already exist: without them it sends requests naming atom 0, and the
// X error aborts the program as soon as a window is put on the desktop. Before anything in the
// test program opens the display, this creates those atoms on a connection of its own, held open
// for the life of the process so that the server keeps them.

#include <dlfcn.h>

#include <cstdlib>
#include <initializer_list>

namespace
{
// Held for the life of the process; reachable from here, so that the leak checker knows it is kept.
void* heldDisplay = nullptr;

bool createWindowManagerAtoms()
{
    if (std::getenv ("DISPLAY") == nullptr || *std::getenv ("DISPLAY") == 0)
        return false;

    auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

    if (x11 == nullptr)
        return false;

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    using Flush = int (*) (void*);

    auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
    auto flush = reinterpret_cast<Flush> (dlsym (x11, "XFlush"));

    if (openDisplay == nullptr || internAtom == nullptr || flush == nullptr)
        return false;

    auto* display = openDisplay (nullptr);

    if (display == nullptr)
        return false;

    for (auto* name : {"WM_PROTOCOLS",
                       "WM_TAKE_FOCUS",
                       "WM_DELETE_WINDOW",
                       "_NET_WM_PING",
                       "WM_CHANGE_STATE",
                       "WM_STATE",
                       "_NET_WM_WINDOW_TYPE",
                       "_NET_WM_STATE",
                       "_NET_WM_STATE_HIDDEN"})
        internAtom (display, name, 0);

    flush (display);
    heldDisplay = display;
    return true;
}

[[maybe_unused]] const bool windowManagerAtomsCreated = createWindowManagerAtoms();
} // namespace
