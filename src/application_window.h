// The program's application object: one hidden top-level window that carries
// the main icon for as long as the program runs. It is never shown.
#pragma once

#include <windows.h>

namespace tarnivel {

inline constexpr const char* kApplicationWindowClass = "TarnivelUpdaterApplication";

class ApplicationWindow {
public:
    explicit ApplicationWindow(HINSTANCE instance);
    ApplicationWindow(const ApplicationWindow&) = delete;
    ApplicationWindow& operator=(const ApplicationWindow&) = delete;
    ~ApplicationWindow();

    HWND handle() const { return window_; }

private:
    HINSTANCE instance_;
    ATOM window_class_ = 0;
    HWND window_ = nullptr;
};

}  // namespace tarnivel
