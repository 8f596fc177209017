// A process with plain X11 windows that a desktop test drives line by line on standard input, so
// that the windows belong to another process, as Prism's and the game's do. Each command is
// answered with one line once the X server has it: "ok [WINDOW-ID]" or "error TEXT".
//
//   create NAME TITLE...   a top-level window (unmapped) with _NET_WM_PID and the title
//   map NAME | unmap NAME | raise NAME | destroy NAME
//   title NAME TITLE...    a new title (_NET_WM_NAME only)
//   latin1 NAME HEX        WM_NAME only, as ISO 8859-1 bytes given in hex (no _NET_WM_NAME)
//   nopid NAME             removes _NET_WM_PID
//   quit

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {

Display* dpy = nullptr;
std::map<std::string, Window> windows;

Atom atom(const char* name) { return XInternAtom(dpy, name, False); }

void set_title(Window w, const std::string& title) {
  XChangeProperty(dpy, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
}

std::string rest_of(std::istringstream& in) {
  std::string rest;
  std::getline(in, rest);
  if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
  return rest;
}

}  // namespace

int main() {
  dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::cout << "error no display" << std::endl;
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, name;
    in >> cmd >> name;
    if (cmd == "quit") break;
    if (cmd == "create") {
      std::string title = rest_of(in);
      int screen = DefaultScreen(dpy);
      Window w = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 50, 50, 200, 120, 0, BlackPixel(dpy, screen),
                                     WhitePixel(dpy, screen));
      set_title(w, title);
      long pid = static_cast<long>(::getpid());
      XChangeProperty(dpy, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&pid), 1);
      windows[name] = w;
      XSync(dpy, False);
      std::cout << "ok " << w << std::endl;
      continue;
    }
    auto it = windows.find(name);
    if (it == windows.end()) {
      std::cout << "error no window " << name << std::endl;
      continue;
    }
    Window w = it->second;
    if (cmd == "map") {
      XMapWindow(dpy, w);
    } else if (cmd == "unmap") {
      XWithdrawWindow(dpy, w, DefaultScreen(dpy));
    } else if (cmd == "raise") {
      XRaiseWindow(dpy, w);
    } else if (cmd == "destroy") {
      XDestroyWindow(dpy, w);
      windows.erase(it);
    } else if (cmd == "title") {
      set_title(w, rest_of(in));
    } else if (cmd == "latin1") {
      std::string hex, bytes;
      in >> hex;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      XDeleteProperty(dpy, w, atom("_NET_WM_NAME"));
      XChangeProperty(dpy, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    } else if (cmd == "nopid") {
      XDeleteProperty(dpy, w, atom("_NET_WM_PID"));
    } else {
      std::cout << "error unknown command " << cmd << std::endl;
      continue;
    }
    XSync(dpy, False);
    std::cout << "ok" << std::endl;
  }
  XCloseDisplay(dpy);
  return 0;
}
