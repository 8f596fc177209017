// A stand-in for the game, for the tests and the demo only: a program named "java" that shows a
// loader splash window and then the game window, as the game does when Prism starts it. See
// tools/standin_prism/main.cpp for the knobs (NORVANE_STANDIN_LOG, NORVANE_STANDIN_SPLASH_MS,
// NORVANE_STANDIN_GAME_SECONDS).
//
//   java ... JavaCheck        Prism's Java check: prints a few properties and ends at once
//   java ARGS...              splash "Fabric Loader 0.16.9", then "Minecraft* 1.21.1" until the
//                             run time has passed or the window is closed

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "standin/standin.h"

namespace {

using standin::knob_int;
using standin::log_event;

Window show_window(Display* dpy, const char* title, int width, int height) {
  int screen = DefaultScreen(dpy);
  Window w = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 100, 100, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, BlackPixel(dpy, screen), 0x3c8527);
  XStoreName(dpy, w, title);
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title), static_cast<int>(std::strlen(title)));
  long pid = static_cast<long>(::getpid());
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  Atom wm_delete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(dpy, w, &wm_delete, 1);
  XSelectInput(dpy, w, StructureNotifyMask);
  XMapWindow(dpy, w);
  XFlush(dpy);
  return w;
}

// Handles events until `ms` have passed; false when the window was closed or destroyed.
bool run_for(Display* dpy, Window w, long long ms) {
  Atom wm_delete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == ClientMessage && ev.xclient.window == w && static_cast<Atom>(ev.xclient.data.l[0]) == wm_delete)
        return false;
      if (ev.type == DestroyNotify && ev.xdestroywindow.window == w) return false;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return true;
    pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
    ::poll(&pfd, 1, static_cast<int>(left < 200 ? left : 200));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (standin::is_java_check(argc, argv)) {
    std::fputs(standin::kJavaCheckOutput, stdout);
    return 0;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "java (stand-in): no display\n");
    return 1;
  }
  Window splash = show_window(dpy, standin::kSplashTitle, 320, 120);
  log_event("splash");
  bool open = run_for(dpy, splash, knob_int("NORVANE_STANDIN_SPLASH_MS", 1000));
  XDestroyWindow(dpy, splash);
  if (open) {
    Window game = show_window(dpy, standin::kGameTitle, 854, 480);
    log_event("window");
    run_for(dpy, game, 1000LL * knob_int("NORVANE_STANDIN_GAME_SECONDS", 30));
  }
  log_event("game end");
  XCloseDisplay(dpy);
  return 0;
}
