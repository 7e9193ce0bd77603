#pragma once
// The X server's test extension, loaded at run time: keys pressed and released, and the pointer
// moved and clicked, on the X display of DISPLAY, as a user's hand would. A Wayland compositor
// that runs in a window on that display (weston's X11 backend) gets them as its own keyboard's.

#include <QPoint>

#include <dlfcn.h>

namespace qz::test {

class XKeyboard {
 public:
  XKeyboard() {
    x11_ = dlopen("libX11.so.6", RTLD_NOW);
    xtst_ = dlopen("libXtst.so.6", RTLD_NOW);
    if (!x11_ || !xtst_) return;
    open_ = reinterpret_cast<void *(*)(const char *)>(dlsym(x11_, "XOpenDisplay"));
    close_ = reinterpret_cast<int (*)(void *)>(dlsym(x11_, "XCloseDisplay"));
    sync_ = reinterpret_cast<int (*)(void *, int)>(dlsym(x11_, "XSync"));
    keycode_ =
        reinterpret_cast<unsigned char (*)(void *, unsigned long)>(dlsym(x11_, "XKeysymToKeycode"));
    key_ = reinterpret_cast<int (*)(void *, unsigned, int, unsigned long)>(
        dlsym(xtst_, "XTestFakeKeyEvent"));
    motion_ = reinterpret_cast<int (*)(void *, int, int, int, unsigned long)>(
        dlsym(xtst_, "XTestFakeMotionEvent"));
    button_ = reinterpret_cast<int (*)(void *, unsigned, int, unsigned long)>(
        dlsym(xtst_, "XTestFakeButtonEvent"));
    if (open_ && close_ && sync_ && keycode_ && key_ && motion_ && button_) {
      display_ = open_(nullptr);
    }
  }
  ~XKeyboard() {
    if (display_) close_(display_);
    if (xtst_) dlclose(xtst_);
    if (x11_) dlclose(x11_);
  }
  XKeyboard(const XKeyboard &) = delete;
  XKeyboard &operator=(const XKeyboard &) = delete;

  bool Ready() const { return display_ != nullptr; }
  // Lower-case letters and digits: their key symbols are their codes.
  void Type(const char *text) {
    for (const char *c = text; *c != '\0'; ++c) {
      const unsigned code = keycode_(display_, static_cast<unsigned long>(*c));
      key_(display_, code, 1, 0);
      key_(display_, code, 0, 0);
    }
    sync_(display_, 0);
  }
  // The pointer to `p` (screen coordinates of the X display).
  void MoveTo(QPoint p) {
    motion_(display_, -1, p.x(), p.y(), 0);
    sync_(display_, 0);
  }
  // The first button pressed or released where the pointer is.
  void Button(bool down) {
    button_(display_, 1, down ? 1 : 0, 0);
    sync_(display_, 0);
  }
  // A click of the first button at `p`, released at once.
  void Click(QPoint p) {
    motion_(display_, -1, p.x(), p.y(), 0);
    button_(display_, 1, 1, 0);
    button_(display_, 1, 0, 0);
    sync_(display_, 0);
  }

 private:
  void *x11_ = nullptr;
  void *xtst_ = nullptr;
  void *display_ = nullptr;
  void *(*open_)(const char *) = nullptr;
  int (*close_)(void *) = nullptr;
  int (*sync_)(void *, int) = nullptr;
  unsigned char (*keycode_)(void *, unsigned long) = nullptr;
  int (*key_)(void *, unsigned, int, unsigned long) = nullptr;
  int (*motion_)(void *, int, int, int, unsigned long) = nullptr;
  int (*button_)(void *, unsigned, int, unsigned long) = nullptr;
};

}  // namespace qz::test
