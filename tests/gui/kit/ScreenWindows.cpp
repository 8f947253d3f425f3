/*
 * Lists a process's visible top-level windows. It opens its own connection to the default display,
 * walks the root window's children and keeps those that are viewable and whose _NET_WM_PID
 * property equals pid. Each match adds its title, or an empty string when it has none, so the
 * list's size counts windows.
 */
#include "ScreenWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace guitest {

std::vector<std::string> WindowTitlesOf(pid_t pid) {
  std::vector<std::string> titles;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return titles;
  // With only_if_exists set, a missing atom means no client has set the property, so the list
  // stays empty.
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (pidAtom != None && XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      bool ours = false;
      if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &data) == Success &&
          data) {
        ours = format == 32 && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
        XFree(data);
      }
      if (!ours) continue;
      char* name = nullptr;
      if (XFetchName(display, children[i], &name) && name) {
        titles.emplace_back(name);
        XFree(name);
      } else {
        titles.emplace_back();
      }
    }
    if (children) XFree(children);
  }
  XCloseDisplay(display);
  return titles;
}

}  // namespace guitest
